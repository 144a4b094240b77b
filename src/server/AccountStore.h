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

// The host's login accounts, in a table of their own inside the menu database
// file (apart from the agent's schema and its version). Only hashes are stored.
class AccountStore
{
public:
    // Opens the database file (which must exist) and creates the table when
    // missing. Throws AccountError.
    explicit AccountStore(const std::string& databasePath);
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

private:
    int execute(const char* sql, const std::string& a, const std::string* b = nullptr);
    sqlite3* m_db = nullptr;
    // Sessions on threads of their own recheck their account while logins are checked.
    mutable std::mutex m_mutex;
};
