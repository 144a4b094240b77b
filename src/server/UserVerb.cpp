#include "AccountStore.h"
#include "PasswordHash.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include <sodium.h>

#include <iostream>

namespace {

const char* const Help = R"(Usage: treewright-host user add|passwd|remove|list --db FILE [NAME]

Manages the login accounts of a menu database.
  add NAME      creates an account; the password is read from standard input
                (asked twice without echo on a terminal)
  passwd NAME   sets a new password
  remove NAME   deletes the account
  list          prints the account names

Options:
  --db FILE           the menu database (required)
  --hash-cost COST    interactive (the default: about a tenth of a second and
                      64 MiB per check) or minimum: fast checks (a millisecond),
                      but a stolen database gives way that much faster: only for
                      accounts that guard nothing of value (test suites, a
                      throwaway host)
  --help              this text
Passwords are never taken from the command line.
)";

int fail(const std::string& message)
{
    std::cerr << "treewright-host user: " << message << '\n';
    return 1;
}

std::optional<std::string> askHash(HashCost cost, std::string& error)
{
    std::string password;
    if (!readPassword("Password: ", true, password, error))
        return std::nullopt;
    auto hash = hashPassword(password, cost);
    sodium_memzero(password.data(), password.size());
    if (!hash)
        error = "cannot hash the password (out of memory?)";
    return hash;
}

} // namespace

bool parseHashCost(const std::string& text, HashCost& cost)
{
    if (text.empty() || text == "interactive")
        cost = HashCost::Interactive;
    else if (text == "minimum")
        cost = HashCost::Minimum;
    else
        return false;
    return true;
}

int addAccount(const std::string& databasePath, const std::string& name, HashCost cost)
{
    if (!isValidAccountName(name))
        return usageError("user", "account names are 1 to 32 of A-Z a-z 0-9 . _ -");
    try {
        AccountStore store(databasePath);
        if (store.hashOf(name))
            return fail("there is already an account " + name);
        std::string error;
        const auto hash = askHash(cost, error);
        if (!hash)
            return fail(error);
        if (!store.add(name, *hash))
            return fail("there is already an account " + name);
    } catch (const AccountError& e) {
        return fail(e.message);
    }
    std::cerr << "Account " << name << " added.\n";
    return 0;
}

int runUser(const std::vector<std::string>& args)
{
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << Help;
        return args.empty() ? 2 : 0;
    }
    const std::string action = args[0];
    const VerbOptions o =
        parseVerbOptions(std::vector<std::string>(args.begin() + 1, args.end()), {"--db", "--hash-cost"}, {}, 1);
    if (const auto status = settledByOptions(o, "user", Help))
        return *status;
    const std::string db = o.value("--db");
    if (const auto refused = refusedAsNoMenuDatabase(db, "user"))
        return *refused;
    HashCost cost{};
    if (!parseHashCost(o.value("--hash-cost"), cost))
        return usageError("user", "--hash-cost is interactive or minimum");
    const bool needsName = action != "list";
    if (needsName != (o.positional.size() == 1))
        return usageError("user", needsName ? "give the account NAME" : "list takes no NAME");
    const std::string name = needsName ? o.positional[0] : std::string();
    warnIfReadableByOthers(db, "user");

    if (action == "add")
        return addAccount(db, name, cost);
    try {
        AccountStore store(db);
        if (action == "list") {
            for (const std::string& n : store.names())
                std::cout << n << '\n';
            return 0;
        }
        if (action == "remove") {
            if (!store.remove(name))
                return fail("there is no account " + name);
            std::cerr << "Account " << name << " removed.\n";
            return 0;
        }
        if (action == "passwd") {
            if (!store.hashOf(name))
                return fail("there is no account " + name);
            std::string error;
            const auto hash = askHash(cost, error);
            if (!hash)
                return fail(error);
            store.setHash(name, *hash);
            std::cerr << "Password of " << name << " changed.\n";
            return 0;
        }
    } catch (const AccountError& e) {
        return fail(e.message);
    }
    return usageError("user", "unknown action " + action + " (add, passwd, remove, list)");
}
