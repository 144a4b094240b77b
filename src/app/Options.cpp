/*
 * Turns the command line into a ProgramOptions, or into an error text for the caller to print.
 * Parser defines the options once, for both reading them and writing the help. ParseOptions works
 * in stages, from syntax through the program's own options to the host connection and the login
 * check, and the first stage to find something wrong supplies the error. Relative names are made
 * absolute here, before the program changes its directory.
 */
#include "app/Options.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

// The program moves into its working directory on start, so a relative name
// given on the command line is fixed to where the user typed it.
QString absolute(const QString& path)
{
    // An empty path must stay empty, because later checks take it to mean that no value was given.
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

// Keeps the parser and its option objects together, since the same objects that are registered are
// later used to ask for values. The order of the addOption calls is the order in the help text.
struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption home{QStringLiteral("home"),
                            QStringLiteral("Use DIR as the client's home directory instead of the per-user data "
                                           "directory. The menu database and the ZORVA working directory live there."),
                            QStringLiteral("DIR")};
    QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                  QStringLiteral("Once started, save a picture of the main window to FILE (PNG) "
                                                 "and quit."),
                                  QStringLiteral("FILE")};
    QCommandLineOption reportStart{QStringLiteral("report-start"),
                                   QStringLiteral("Tell on standard error how long start-up took: to the login, to "
                                                  "the main window, and to the first painted rows of the tree.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the program's version.")};

    Parser()
    {
        parser.setApplicationDescription(
            QStringLiteral("Treewright edits a host's menu tree. Without options it opens the embedded host, "
                           "seeded with a demo tree on first start."));
        parser.addOption(home);
        parser.addOption(screenshot);
        parser.addOption(reportStart);
        addHostConnectionOptions(parser);
        parser.addOption(help);
        parser.addOption(version);
    }
};

} // namespace

ProgramOptions ParseOptions(const QStringList& arguments)
{
    Parser p;
    ProgramOptions options;
    // parse() only reports a failure, whereas QCommandLineParser's process() would print and end
    // the program itself.
    if (!p.parser.parse(arguments)) {
        options.error = p.parser.errorText();
        return options;
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        options.error = QStringLiteral("Unexpected argument: ") + p.parser.positionalArguments().first();
        return options;
    }
    options.help = p.parser.isSet(p.help);
    options.version = p.parser.isSet(p.version);
    options.home = absolute(p.parser.value(p.home));
    options.screenshot = absolute(p.parser.value(p.screenshot));
    options.reportStart = p.parser.isSet(p.reportStart);
    // An option can be set and still empty, as in --home=, which would otherwise look the same as
    // leaving it out and select the per-user directory.
    if (p.parser.isSet(p.home) && options.home.isEmpty())
        options.error = QStringLiteral("--home needs a directory.");
    else if (p.parser.isSet(p.screenshot) && options.screenshot.isEmpty())
        options.error = QStringLiteral("--screenshot needs a file name.");
    if (!options.error.isEmpty())
        return options;
    QString connectionError;
    if (auto connection = readHostConnectionOptions(p.parser, &connectionError)) {
        options.connection = *connection;
        // The connection has its own home field, so it is given the path already made absolute.
        options.connection.home = options.home;
        options.connection.passwordFile = absolute(options.connection.passwordFile);
    } else {
        options.error = connectionError;
    }
    // No platform name is passed, as there may be no application yet, so here only --screenshot
    // can bring this error. main asks again with the real platform name.
    if (options.error.isEmpty())
        options.error = UnattendedLoginError(options);
    return options;
}

QString UnattendedLoginError(const ProgramOptions& options, const QString& platformName)
{
    const HostConnectionOptions& c = options.connection;
    // No dialog is needed for a host that is not remote, or when a file supplies the password.
    if (!c.remote() || !c.passwordFile.isEmpty())
        return {};
    const bool noScreen = platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal");
    // Someone can answer the dialog only if there is a screen and no picture was asked for; either
    // obstacle alone is enough for the error.
    if (options.screenshot.isEmpty() && !noScreen)
        return {};
    // When both obstacles apply, the text names the platform, not --screenshot.
    return QStringLiteral("Cannot ask for the password of %1 at %2:%3: %4. "
                          "Give it with --password-file FILE (the password on its first line).")
        .arg(c.user, c.host)
        .arg(c.port)
        .arg(noScreen ? QStringLiteral("the %1 platform has no screen to show a login dialog on").arg(platformName)
                      : QStringLiteral("--screenshot runs without anyone to answer a login dialog"));
}

QString OptionsHelpText()
{
    // A fresh Parser is enough, because the help depends on the option definitions and not on any
    // parsed arguments.
    Parser p;
    // Read before any application object exists, the parser does not know our name.
    QString text = p.parser.helpText();
    text.replace(QStringLiteral("<executable_name>"), QStringLiteral("treewright"));
    return text;
}
