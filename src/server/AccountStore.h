#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

struct AccountError
{
    std::string message;
};

// A branch an account may change: a page of a view ('A' or 'C') and every page below it.
struct AccountBranch
{
    char view = 'C';
    std::string page;
    bool operator==(const AccountBranch&) const = default;
};

// No branches: the whole tree. The icon right is apart from the branches.
struct AccountScope
{
    std::vector<AccountBranch> branches;
    bool icons = true;
    bool operator==(const AccountScope&) const = default;
};

// What a session of an account sees of it at each request.
struct AccountState
{
    std::string hash;
    AccountScope scope;
};

// The host's login accounts, in a table of their own inside the menu database
// file (apart from the agent's schema and its version). Only hashes are stored.
class AccountStore
{
public:
    // Opens the database file (which must exist) and creates the table when
    // missing. Throws AccountError.
    explicit AccountStore(const std::string& databasePath);
    // For a program that only reads: changes nothing in the file; a file with
    // no accounts yet reads as none, older accounts as an upgrade would make them.
    struct ReadOnly
    {
    };
    AccountStore(const std::string& databasePath, ReadOnly);
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // False when the name is taken.
    bool add(const std::string& name, const std::string& hash);
    // False when there is no such account.
    bool setHash(const std::string& name, const std::string& hash);
    bool remove(const std::string& name);
    std::vector<std::string> names() const;
    std::optional<std::string> hashOf(const std::string& name) const;

    // An account is whole-tree (no branches) or scoped to its branches; the
    // icon right is its own. False when there is no such account.
    bool setScope(const std::string& name, const AccountScope& scope);
    std::optional<AccountScope> scopeOf(const std::string& name) const;
    std::optional<AccountState> stateOf(const std::string& name) const;
    // Whether the menu holds the page (a branch may name one not made yet).
    bool pageExists(const AccountBranch& branch) const;
    // The branches of every account.
    std::vector<AccountBranch> allBranches() const;

private:
    int execute(const char* sql, const std::string& a, const std::string* b = nullptr);
    void upgrade();
    std::optional<AccountScope> scopeLocked(const std::string& name) const;
    sqlite3* m_db = nullptr;
    // Sessions on threads of their own recheck their account while logins are checked.
    mutable std::mutex m_mutex;
};
