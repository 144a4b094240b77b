#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The options of one verb: "--name VALUE" for the valued ones, "--name" for the
// flags, the rest positional. Anything else is an error a user can read.
struct VerbOptions
{
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> positional;
    bool help = false;
    std::string error;

    bool has(const std::string& flag) const { return flags.count(flag) > 0; }
    std::string value(const std::string& name, const std::string& fallback = {}) const
    {
        const auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
};

VerbOptions parseVerbOptions(const std::vector<std::string>& args, const std::set<std::string>& valued,
                             const std::set<std::string>& flags, std::size_t maxPositional = 0);
// The exit status when the options alone settle a verb that works on a database:
// "--help" prints help (0); an option error or no "--db" is told on standard error
// as "treewright-host VERB: ..." (2). Nothing when the verb goes on.
std::optional<int> settledByOptions(const VerbOptions& options, const std::string& verb, const char* help);

// For a database file that is there but is no menu database (an empty file, a
// foreign SQLite file, no SQLite file at all): tells it on standard error as
// "treewright-host VERB: not a menu database: ..." and gives the exit status, 2.
// Looks without writing; nothing for a menu database or a missing file.
std::optional<int> refusedAsNoMenuDatabase(const std::string& databasePath, const std::string& verb);

// A command line the verb cannot run: tells it as "treewright-host VERB: ..." on
// standard error and gives the exit status of every such mistake, 2.
int usageError(const std::string& verb, const std::string& message);

// Reads a password from standard input: with echo off and asked twice when it is
// a terminal, one line otherwise. Nothing when input ends, or the two differ.
bool readPassword(const std::string& prompt, bool confirm, std::string& out, std::string& error);
// One line from standard input, prompted on standard error when it is a terminal.
bool readLine(const std::string& prompt, std::string& out);
// Warns on standard error when others than the owner may read the database: it
// holds the password hashes.
void warnIfReadableByOthers(const std::string& databasePath, const std::string& verb);
