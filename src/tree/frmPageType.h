#pragma once

#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;
struct AppContext;

// "New page type": Menu, Module, File or Cancel, answered in PageTypeChoice.
class frmPageType : public QDialog
{
    Q_OBJECT

public:
    static const QString DesignPrompt;

    explicit frmPageType(AppContext& context, QWidget* parent = nullptr);

    // Shows the dialog with prompt and help context, centred over the main
    // window, and returns PageTypeChoice: 0 cancelled, 1 Menu, 2 Module, 3 File.
    static std::int16_t ask(AppContext& context, const QString& prompt, int helpContext);

    QLabel* Image1;
    QLabel* Label1;
    QPushButton* cmdMenu;
    QPushButton* cmdModule;
    QPushButton* cmdFile;
    QPushButton* Command1;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(std::int16_t choice);

    AppContext& m_context;
};
