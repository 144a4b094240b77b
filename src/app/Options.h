#pragma once

#include "host/HostConnection.h"

#include <QString>
#include <QStringList>

// What the command line asks of treewright. Connection options of other hosts
// are added here, beside the embedded host's.
struct ProgramOptions
{
    QString home;                     // --home DIR: the client's home directory; empty: the per-user data directory
    QString screenshot;               // --screenshot FILE: picture of the main window once started, then quit
    bool reportStart = false;         // --report-start: the times of start-up on stderr, to the first rows painted
    HostConnectionOptions connection; // --host, --user, --password-file, --ca, --allow-insecure
    bool help = false;
    bool version = false;
    QString error; // not empty: the command line is wrong, and this says how
};

// Reads arguments (the program name first). Nothing is printed or ended here.
ProgramOptions ParseOptions(const QStringList& arguments);

// Why the login the options ask for cannot be made here, or nothing. A remote
// host without --password-file asks for the password in a dialog, which nobody
// answers under --screenshot or on a platform without a screen
// (platformName: QGuiApplication::platformName(); empty before the
// application exists).
QString UnattendedLoginError(const ProgramOptions& options, const QString& platformName = {});

// The text of --help.
QString OptionsHelpText();
