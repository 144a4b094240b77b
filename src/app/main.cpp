#include "app/HelpLocation.h"
#include "app/Options.h"
#include "app/RuntimeDir.h"
#include "dialogs/GMsgBox.h"
#include "dialogs/HelpKey.h"
#include "host/EmbeddedHost.h"
#include "host/HostText.h"
#include "shell/ConnectHost.h"
#include "shell/Launchers.h"
#include "shell/mdiMain.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"
#include "ui/TreewrightStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

void printTo(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// Saves a picture of the window once the event loop has painted it, then ends
// the session as a user closing the window would.
void takeScreenshot(mdiMain& window, const QString& file)
{
    QTimer::singleShot(300, &window, [&window, file] {
        const bool saved = window.grab().save(file, "PNG");
        if (saved)
            printTo(stdout, QStringLiteral("Saved a picture of the main window to ") + file);
        else
            printTo(stderr, QStringLiteral("treewright: cannot write the picture to ") + file);
        window.close();
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

// --report-start: the moments of start-up on stderr as they pass, from the
// program's own start; the first painted rows also on the monotonic clock, which
// a timer in another process shares.
class StartReport : public QObject
{
public:
    StartReport() { m_clock.start(); }
    void passed(const QString& what, const QString& more = {}) const
    {
        printTo(stderr, QStringLiteral("treewright: start: %1 after %2 ms%3")
                            .arg(what)
                            .arg(static_cast<double>(m_clock.nsecsElapsed()) / 1e6, 0, 'f', 1)
                            .arg(more));
    }
    void watchTree(const mdiMain& window)
    {
        m_list = window.findChild<QAbstractItemView*>(QStringLiteral("lstTree"));
        if (m_list)
            m_list->viewport()->installEventFilter(this);
        else
            passed(QStringLiteral("no tree window"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A frame before the rows are read shows none: wait for one that does.
        if (event->type() == QEvent::Paint && m_list && m_list->model() && m_list->model()->rowCount() > 0) {
            watched->removeEventFilter(this);
            // Told once this frame is drawn and flushed to the screen.
            QTimer::singleShot(0, this, [this] {
                const double monotonic =
                    std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                passed(QStringLiteral("first rows of the tree painted"),
                       QStringLiteral(" (monotonic clock %1 s)").arg(monotonic, 0, 'f', 6));
            });
        }
        return false;
    }

private:
    QElapsedTimer m_clock;
    QPointer<QAbstractItemView> m_list; // the tree window may close before it shows rows
};

} // namespace

int main(int argc, char** argv)
{
    StartReport startReport;
    // Read before the application exists, so --help and --version need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ProgramOptions options = ParseOptions(arguments);
    if (!options.error.isEmpty()) {
        printTo(stderr, QStringLiteral("treewright: ") + options.error);
        printTo(stderr, QStringLiteral("Try 'treewright --help'."));
        return 2;
    }
    if (options.help) {
        std::fputs(OptionsHelpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.version) {
        printTo(stdout, QStringLiteral("treewright " TREEWRIGHT_VERSION));
        return 0;
    }

    // Outlives the application, which may use it until its very end.
    const auto runtimeDir = ProvideRuntimeDir();
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("treewright"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TREEWRIGHT_VERSION));

    // A login dialog nobody can see would wait for ever.
    const QString unattended = UnattendedLoginError(options, QGuiApplication::platformName());
    if (!unattended.isEmpty()) {
        printTo(stderr, QStringLiteral("treewright: ") + unattended);
        return 2;
    }

    // A file named on the command line that is not there is a wrong command line,
    // told before any window could hide it.
    for (const auto& [file, option] : {std::pair{options.connection.passwordFile, "--password-file"},
                                       std::pair{options.connection.caFile, "--ca"}}) {
        if (!file.isEmpty() && !QFileInfo(file).isReadable()) {
            printTo(stderr, QStringLiteral("treewright: cannot read %1 (%2)").arg(file, QLatin1String(option)));
            return 2;
        }
    }
    // On a platform without a screen a message box would wait for ever.
    const bool boxesSeen = options.screenshot.isEmpty() &&
                           QGuiApplication::platformName() != QLatin1String("offscreen") &&
                           QGuiApplication::platformName() != QLatin1String("minimal");

    ApplyTreewrightStyle(application);

    ProgramState state;
    if (const auto name = toHost(LocateHelpFile(QCoreApplication::applicationDirPath(), fromHost(state.HelpFileName),
                                                QStringLiteral(TREEWRIGHT_DATA_FROM_BIN))))
        state.HelpFileName = *name;
    QString connectionError;
    std::unique_ptr<HostLibrary> connection;
    {
        // F1 in the login dialog, until the main window takes the key over.
        QWidget loginHelp;
        new HelpKey(state, &loginHelp);
        connection = openHostConnection(options.connection, nullptr, &connectionError);
    }
    if (!connection) {
        // Empty: the user cancelled the login.
        if (!connectionError.isEmpty()) {
            printTo(stderr, QStringLiteral("treewright: ") + connectionError);
            if (boxesSeen)
                GMsgBox(connectionError, MB_ICONSTOP, QStringLiteral("Treewright"));
        }
        return 1;
    }
    if (options.reportStart)
        startReport.passed(QStringLiteral("connected"));
    HostLibrary& host = *connection;
    AppContext context{state, host};
    InstallLaunchers(context);

    mdiMain window(context);
    // The session's end ends the program: a dialog still open when the host went
    // (a download's progress, say) would keep the last-window rule from firing.
    QObject::connect(&window, &mdiMain::sessionEnded, &window, [](int code) { QCoreApplication::exit(code); });
    if (!window.startUp()) {
        // The session itself ends silently when the library has no home; the
        // embedded host can say why its database did not open.
        const auto* embedded = dynamic_cast<const EmbeddedHost*>(&host);
        const std::string why = embedded ? embedded->lastError() : std::string();
        if (!why.empty()) {
            const QString text =
                QStringLiteral("Treewright cannot open its menu database.  ") + QString::fromStdString(why);
            printTo(stderr, QStringLiteral("treewright: ") + text);
            if (boxesSeen)
                GMsgBox(text, MB_ICONSTOP, QStringLiteral("Treewright"));
        }
        return 1;
    }
    if (options.reportStart) {
        startReport.passed(QStringLiteral("main window started"));
        startReport.watchTree(window);
    }
    if (!options.screenshot.isEmpty())
        takeScreenshot(window, options.screenshot);
    const int code = QApplication::exec();
    return code != 0 ? code : window.exitCode();
}
