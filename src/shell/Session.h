#pragma once

#include <string>

class HostEventReceiver;
class HostLibrary;

// Registers the program with the host library under applicationName and makes
// home + "/" + applicationName the current directory, creating it when
// missing: the directory where files from the host are written. False when the
// library knows no home directory, the directory cannot be made current, or
// the library refuses the registration.
bool RegisterWithHost(HostLibrary& host, const std::string& applicationName, HostEventReceiver* receiver);
