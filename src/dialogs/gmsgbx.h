#pragma once

#include "dialogs/MsgBoxLayout.h"

#include <QDialog>
#include <QStringList>

#include <array>

class QLabel;
class QPushButton;

// The drawing area of the message text: lines drawn from the top-left corner.
class MsgTextArea : public QWidget
{
    Q_OBJECT
public:
    explicit MsgTextArea(QWidget* parent = nullptr);
    void setText(const QString& text); // lines separated by CR LF
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// The message box dialog. GMsgBox makes one per call: prepare() lays it out for a
// text and flags, exec() shows it, tag() then holds the code of the button pressed
// (empty when closed without a button). The icon images are named msgicons1 to
// msgicons4.
class gmsgbx : public QDialog
{
    Q_OBJECT
public:
    explicit gmsgbx(QWidget* parent = nullptr);

    // Lays the dialog out for the call; shortens text in place. Returns the layout,
    // whose sound the caller plays.
    MsgBoxLayout prepare(QString& text, int flags, const QString& title);

    QString tag() const { return m_tag; }

    MsgTextArea* msgtext;
    QPushButton* okbut;
    QPushButton* cancbut;
    QPushButton* abortbut;
    QPushButton* retrybut;
    QPushButton* ignorebut;
    QPushButton* yesbut;
    QPushButton* nobut;
    std::array<QLabel*, 4> msgicons; // index 0 holds image 1 (stop)

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* button(int code) const;
    void press(int code);
    bool previewKey(QKeyEvent* event);

    QString m_tag;
    QPushButton* m_escButton = nullptr;
};
