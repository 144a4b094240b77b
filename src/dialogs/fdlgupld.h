#pragma once

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
struct AppContext;
struct FileDialogRequest;

// The file dialog window. ShowFileDialog makes one per call: prepare() fills it
// from the request in the program state, and OK writes the choice back there.
//
// This platform has no drive letters: the drive list holds the file system's
// roots (QDir::drives(), here "/"), and a path's drive is the root it starts
// with. So a name that starts with a letter and ":" names a drive that does not
// exist ("Drive C: does not exist."); a root that cannot be read is the invalid
// drive ("Drive / is invalid!"); a root alone stays as it is; and the root of
// the current directory is where a dialog starts that has nothing remembered.
// Relative names are taken in the lists' directory. The process's current
// directory never follows the lists: the program's state keeps where they were
// left instead (unless NoChangeDir is set), and the next dialog starts there.
class fdlgupld : public QDialog
{
    Q_OBJECT
public:
    // caption names the mode: "Open", "Save As", "Upload" or "Download As".
    explicit fdlgupld(AppContext& context, const QString& caption = QStringLiteral("Upload"),
                      QWidget* parent = nullptr);

    // Fills the window from the request; false when its file name is invalid.
    bool prepare();

    // "O", "S", "U" or "D".
    QString tag() const { return m_tag; }
    bool cancelled() const { return m_cancelled; }
    // The lists' directory.
    QString directory() const { return m_directory; }
    // The directory of the accepted choice, with its final "/"; empty before one.
    QString chosenDirectory() const { return m_chosenDirectory; }

    QFrame* fraFile;
    QLabel* lblFileName;
    QLineEdit* filename;
    QListWidget* filelist;
    QListWidget* filelistm;
    QLabel* lblFileType;
    QComboBox* filtdescs;
    QFrame* fraDirectory;
    QLabel* lblDirectories;
    QLabel* curdirec;
    QTreeWidget* direclist;
    QLabel* lblDrives;
    QComboBox* drivelist;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
    QPushButton* cmdHelp;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Classified
    {
        int fileClass = 0;
        QString absolute; // for classes 2 to 8
    };
    enum class Outcome
    {
        Accept,
        Refuse,
        Navigated
    };

    FileDialogRequest& request();
    std::int32_t flags() const { return m_flags; }
    QListWidget* fileList() const;

    Classified classify(const QString& name, bool checkSyntax = true) const;
    std::optional<QString> absoluteName(QString name) const;

    // Moves the lists to dir, showing pattern; false (lists unchanged) when dir cannot be read.
    bool navigate(const QString& dir, const QString& pattern);
    bool changeDirectory(const QString& dir);
    void changeDrive(int index);
    void fillDirectories();
    void fillFiles();
    void chooseType(int index);
    void copySelection();

    void ok();
    Outcome check(const QString& name);
    void refuse();
    // False, after saying so, when name holds a character the host set cannot carry.
    bool carried(const QString& name, const QString& shown);
    void message(const QString& text);
    int question(const QString& text, std::int16_t flags);

    AppContext& m_context;
    QString m_tag;
    std::int32_t m_flags = 0;
    bool m_cancelled = false;
    QStringList m_patterns; // parallel to filtdescs
    QString m_pattern = QStringLiteral("*.*");
    QString m_directory;
    QString m_drive;
    QString m_chosenDirectory;
};
