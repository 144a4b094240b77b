#pragma once

#include <functional>
#include <string>
#include <vector>

// Copies of a whole menu database, accounts and history included, made with
// SQLite's online backup so that a live database (one a server writes to) gives a
// consistent copy: the one moment the copy's read began.
namespace dbcopy {

// Called now and then with the database pages copied and the pages in all.
using Progress = std::function<void(long long done, long long total)>;

// Copies the database at from into to (made owner-only when new) in one read of
// from; the copy is a single file without a write-ahead log. to's old content,
// if any, is replaced in one transaction. Throws std::runtime_error.
void copy(const std::string& from, const std::string& to, const Progress& progress = {});

// Reads the whole copy at path as the host would: the problems found, none when
// it is a sound menu database. Leaves it a single file again.
std::vector<std::string> checkCopy(const std::string& path);

// Held by serve for as long as it serves a database, so that restore never swaps
// the file under it. Advisory (flock), on a descriptor of its own.
class ServeLock
{
public:
    enum Mode
    {
        Serving,   // shared: servers of one file do not exclude each other
        Replacing, // exclusive
    };
    ServeLock(const std::string& databasePath, Mode mode);
    ~ServeLock();
    ServeLock(const ServeLock&) = delete;
    ServeLock& operator=(const ServeLock&) = delete;
    // False when another process holds the lock the other way (or the file does not open).
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

} // namespace dbcopy
