#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The input box dialog. GInputBox makes one per call; OK puts the typed text in
// tag(), Cancel an empty text.
class ginpbx : public QDialog
{
    Q_OBJECT
public:
    explicit ginpbx(QWidget* parent = nullptr);

    void prepare(const QString& promptText, const QString& title, const QString& defaultText, int x, int y);
    QString tag() const { return m_tag; }

    QLabel* prompt;
    QLineEdit* response;
    QPushButton* okbut;
    QPushButton* cancbut;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool fitsInResponse(const QString& typed) const;

    void place();

    QString m_tag;
    int m_x = 0;
    int m_y = 0;
};
