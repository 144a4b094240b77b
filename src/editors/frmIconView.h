#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
struct AppContext;

// "Icon Browser": the host's icons, to pick a selection's icon from. The icon
// name comes in through state.DialogReturn without its extension, and the chosen
// one goes out the same way, empty when nothing was chosen. Each icon is shown
// from a local cache, one directory per host system beside the working
// directory, fetched again whenever the host's time stamp differs from the file's.
class frmIconView : public QDialog
{
    Q_OBJECT

public:
    static const QString NoIcons; // the only entry when the host has none

    explicit frmIconView(AppContext& context, QWidget* parent = nullptr);

    // Shows the dialog modally over the main window.
    static void ask(AppContext& context);

    // Sends the local file at path to the host as a new icon and lists it; a
    // refusal is shown and changes nothing. "&Upload..." calls it with the file
    // the file dialog chose.
    void uploadFile(const std::string& path);

    // Where the icon file of that name is kept: "../" + system name + "/ICONS/" + name.
    std::string cachePath(const std::string& iconName) const;

    QLabel* Label1;
    QListWidget* lstIcons;
    QGroupBox* SSFrame1;
    QLabel* imgIcon;
    QPushButton* cmdUpload;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

    void reject() override;

private:
    void loadList();
    int addEntry(const std::string& name); // its row
    void preselect();
    void preview();
    bool fetch(const std::string& name, const std::string& path);
    void choose();
    void upload();

    AppContext& m_context;
    std::string m_systemName;
};
