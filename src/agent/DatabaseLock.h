#pragma once

#include <memory>
#include <string>

namespace agent {

// Marks the one program that hands out a menu database's editing lock: a serve,
// or an editor with the file as its own host. An advisory lock on a file beside
// the database (its path + ".lock"), held while this object lives; the system
// drops it when the program ends, however it ends. In a directory where that file
// cannot be made nothing is locked: nothing can write the database there either.
class DatabaseLock
{
public:
    // Takes the lock for holder (e.g. "treewright-host serve"); nothing when it
    // cannot, and why in error, naming the holder when another program has it.
    static std::unique_ptr<DatabaseLock> take(const std::string& databasePath, const std::string& holder,
                                              std::string& error);
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

private:
    explicit DatabaseLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace agent
