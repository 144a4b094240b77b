#pragma once

#include <string>
#include <vector>

// The verbs of treewright-host; each takes the arguments after its name and
// returns the exit status.
int runInit(const std::vector<std::string>& args);
int runExport(const std::vector<std::string>& args);
int runImport(const std::vector<std::string>& args);
int runCheck(const std::vector<std::string>& args);
int runReach(const std::vector<std::string>& args);
int runHistory(const std::vector<std::string>& args);
int runUndo(const std::vector<std::string>& args);
int runServe(const std::vector<std::string>& args);
int runUser(const std::vector<std::string>& args);
int runBackup(const std::vector<std::string>& args);
int runRestore(const std::vector<std::string>& args);
int runSessions(const std::vector<std::string>& args);
int runLock(const std::vector<std::string>& args);
int runLogin(const std::vector<std::string>& args);

enum class HashCost;

// Asks for the password of a new account and stores its hash; used by init and user add.
int addAccount(const std::string& databasePath, const std::string& name, HashCost cost);
// "--hash-cost" values: "interactive" (the default) or "minimum" (fast checks, weak
// against a stolen database: for accounts that guard nothing of value).
bool parseHashCost(const std::string& text, HashCost& cost);
