/*
 * Copies a menu database out to a file and puts such a copy back. Both commands first build a
 * checked temporary copy beside their destination with checkedCopy, so a failed copy or check
 * leaves the destination alone. A backup then takes its name by a rename. A restore renames only
 * when no database is there yet; otherwise it takes the serve lock and writes the content into the
 * existing file through SQLite. Both return 0 on success.
 */
#include "DatabaseCopy.h"
#include "ProgressLine.h"
#include "VerbOptions.h"
#include "Verbs.h"
#include "agent/ChangeNotice.h"
#include "agent/Sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace {

const char* const BackupHelp = R"(Usage: treewright-host backup --db FILE [--force] TARGET

Copies the whole menu database, login accounts and history included, to the
new file TARGET, also while serve runs: the copy holds every change
acknowledged before the backup began. The copy is read back and checked as the
host would before it takes its name; it is readable by its owner alone.
  --db FILE   the menu database (required); it is only read
  --force     replace TARGET when it exists
  --quiet     no progress line
  --verbose   say each phase
  --help      this text
Put a copy back with: treewright-host restore --db FILE TARGET
)";

const char* const RestoreHelp = R"(Usage: treewright-host restore --db FILE BACKUP

Puts a copy that backup made back as the menu database FILE, accounts and
history included, replacing what FILE holds in one step. The copy is checked
first; a damaged or foreign one is refused and FILE stays as it was. Refused
while serve serves FILE: stop the server first.
  --db FILE   the menu database to replace (or make)
  --quiet     no progress line
  --verbose   say each phase
  --help      this text
)";

// Returns 1 so that a caller can report and leave in one statement.
int fail(const std::string& verb, const std::string& message)
{
    std::cerr << "treewright-host " << verb << ": " << message << '\n';
    return 1;
}

// The temporary file beside target that becomes it once it is whole and checked.
std::string partName(const std::string& target)
{
    // The process number keeps two runs apart: menu.db in process 4321 gives menu.db.part-4321.
    // The same folder matters as well, since a rename cannot cross file systems.
    return target + ".part-" + std::to_string(::getpid());
}

// Removes the side files SQLite may leave next to a database along with the file itself. Missing
// ones are normal, so errors are dropped.
void removeCopy(const std::string& path)
{
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::filesystem::remove(path + suffix, ec);
}

// The rename is durable only once the folder that holds it is written out.
void syncFolderOf(const std::string& path)
{
    // Made absolute first because a bare name such as copy.db has an empty parent path, which
    // could not be opened.
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Copies from into a checked file of its own beside target; its name, or empty
// after telling why.
std::string checkedCopy(const std::string& verb, const std::string& from, const std::string& target,
                        ProgressLine& progress)
{
    const std::string part = partName(target);
    // A run that was cut off may have left files under the same process number.
    removeCopy(part);
    // The mask takes all rights from group and others for files made from here on. It holds for
    // the whole process, so both the failure path and the normal one put the old mask back.
    const mode_t oldMask = ::umask(077);
    try {
        progress.phase("copying " + from);
        dbcopy::copy(from, part, [&](long long done, long long total) { progress.update(done, total); });
        progress.finish();
    } catch (const std::exception& e) {
        ::umask(oldMask);
        progress.finish();
        removeCopy(part);
        fail(verb, e.what());
        return {};
    }
    ::umask(oldMask);
    progress.phase("checking the copy");
    // Every problem is printed, not just the first. The copy is deleted before returning, so an
    // empty name also means that nothing is left behind.
    if (const auto problems = dbcopy::checkCopy(part); !problems.empty()) {
        removeCopy(part);
        for (const std::string& problem : problems)
            std::cerr << "treewright-host " << verb << ": " << from << ": " << problem << '\n';
        fail(verb, "the copy does not pass the check; nothing written");
        return {};
    }
    return part;
}

} // namespace

int runBackup(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {"--force", "--quiet", "--verbose"}, 1);
    if (const auto status = settledByOptions(o, "backup", BackupHelp))
        return *status;
    const std::string db = o.value("--db");
    // The options, the database and the target are all judged before any copying starts, so a
    // refusal here has written nothing.
    if (const auto refused = refusedAsNoMenuDatabase(db, "backup"))
        return *refused;
    if (o.positional.size() != 1)
        return usageError("backup", "give the file to write the copy to");
    const std::string target = o.positional[0];
    if (!std::filesystem::exists(db))
        return fail("backup", "no menu database at " + db);
    std::error_code ec;
    // Compares the files themselves and not their spelling, so a link or a relative path to the
    // database is caught too. A target that does not exist yet sets ec and counts as different.
    if (std::filesystem::equivalent(db, target, ec))
        return fail("backup", "the copy cannot be the database itself");
    if (std::filesystem::exists(target) && !o.has("--force"))
        return fail("backup", target + " already exists; give --force to replace it");

    ProgressLine progress("treewright-host backup: ", "database pages", o.has("--quiet"), o.has("--verbose"));
    const std::string part = checkedCopy("backup", db, target, progress);
    if (part.empty())
        return 1;
    // The rename swaps the target in one step: until then an older backup stays whole under its
    // name, and afterwards the name holds the checked copy.
    if (std::rename(part.c_str(), target.c_str()) != 0) {
        removeCopy(part);
        return fail("backup", "cannot write " + target);
    }
    syncFolderOf(target);
    std::cerr << "Backed up " << db << " to " << target << " (accounts and history included).\n";
    return 0;
}

// Works on a checked copy of the backup from start to end, and collects its result in status so
// that the paths after the copy meet at one cleanup.
int runRestore(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {"--quiet", "--verbose"}, 1);
    if (const auto status = settledByOptions(o, "restore", RestoreHelp))
        return *status;
    const std::string db = o.value("--db");
    if (o.positional.size() != 1)
        return usageError("restore", "give the copy to put back (one that backup wrote)");
    const std::string backup = o.positional[0];
    if (!std::filesystem::exists(backup))
        return fail("restore", "no copy at " + backup);
    std::error_code ec;
    // A database that does not exist yet gives false here and goes on, since restore may also make
    // the file.
    if (std::filesystem::equivalent(db, backup, ec))
        return fail("restore", "the copy is the database itself");

    // The copy is checked as a file of its own, so the backup itself is never changed.
    ProgressLine progress("treewright-host restore: ", "database pages", o.has("--quiet"), o.has("--verbose"));
    const std::string part = checkedCopy("restore", backup, db, progress);
    if (part.empty())
        return 1;
    int status = 0;
    // With no database in place there is no content to replace and no change number to carry on,
    // so the copy can simply take the name.
    if (!std::filesystem::exists(db)) {
        if (std::rename(part.c_str(), db.c_str()) != 0)
            status = fail("restore", "cannot write " + db);
        else
            syncFolderOf(db);
    } else {
        // Lives to the end of this branch, so it covers reading the old number, the copying and
        // the counting. When it cannot be taken, the database is not touched.
        const dbcopy::ServeLock lock(db, dbcopy::ServeLock::Replacing);
        if (!lock.held()) {
            status = fail("restore", "a server is serving " + db + "; stop it first, nothing changed");
        } else {
            // Through SQLite, in one transaction, so the old file's log can never
            // be played over the new content.
            try {
                progress.phase("replacing " + db);
                // The change number goes on past both files', so no editor takes a
                // tree it kept from either for the restored one.
                std::int64_t changes = 0;
                {
                    // Read before the copy, which overwrites the old number. The inner braces end
                    // this connection before the copy writes to the same file.
                    agent::sql::Database before(db);
                    changes = agent::readChangeNumber(before);
                }
                dbcopy::copy(part, db);
                agent::sql::Database after(db);
                after.setBusyTimeout(5000);
                agent::countChangeAfter(after, changes);
            } catch (const std::exception& e) {
                status = fail("restore", std::string(e.what()) + "; " + db + " is as it was");
            }
        }
    }
    // Reached by success and failure alike. After a rename the temporary name is already gone and
    // there is nothing to remove.
    removeCopy(part);
    if (status == 0)
        std::cerr << "Restored " << db << " from " << backup << ".\n";
    return status;
}
