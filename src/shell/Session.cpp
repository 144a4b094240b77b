#include "shell/Session.h"

#include "host/HostLibrary.h"
#include "host/HostText.h"

#include <QDir>

bool RegisterWithHost(HostLibrary& host, const std::string& applicationName, HostEventReceiver* receiver)
{
    const std::string home = host.homedir();
    if (home.empty())
        return false;
    // Host texts become local names the way the host library writes its files.
    const QString directory = fromHost(home) + QLatin1Char('/') + fromHost(applicationName);
    if (!QDir().mkpath(directory) || !QDir::setCurrent(directory))
        return false;
    return host.regapp(applicationName, receiver) != 0;
}
