/*
 * Checks that serverLog puts a UTC time stamp before its line unless JOURNAL_STREAM names the very
 * stream standard error goes to. The helper points standard error at a pipe, sets the variable
 * from the pipe's own device and inode, logs one line and reads it back; the test tries one
 * matching value and three that must not count as a match.
 */
#include "ServerLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

// What serverLog writes with standard error on a pipe, JOURNAL_STREAM set by
// journal(): given the pipe's "DEVICE:INODE", it returns the value to set.
std::string logged(const std::function<std::string(const std::string&)>& journal)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    struct stat st
    {
    };
    ::fstat(fds[1], &st);
    const std::string value = journal(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    if (value.empty())
        ::unsetenv("JOURNAL_STREAM");
    else
        ::setenv("JOURNAL_STREAM", value.c_str(), 1);
    // Keeps the real standard error open under another number, so that it can be put back after
    // the one logged line.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    serverLog("listening on 127.0.0.1 port 7170");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[1]);
    ::unsetenv("JOURNAL_STREAM");
    char buffer[256];
    // Both write ends are closed by now, so a line that was never written gives an empty string
    // instead of a read that blocks.
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

TEST(ServerLog, StampsItsLinesUnlessStandardErrorIsTheJournal)
{
    const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ listening on 127\.0\.0\.1 port 7170\n)");
    EXPECT_EQ(logged([](const std::string& pipe) { return pipe; }), "listening on 127.0.0.1 port 7170\n");
    struct Case
    {
        const char* what;
        std::function<std::string(const std::string&)> journal;
    };
    const Case cases[] = {
        {"unset", [](const std::string&) { return std::string(); }},
        {"another stream (inherited, but stderr went elsewhere)",
         [](const std::string&) { return std::string("1:2"); }},
        {"not DEVICE:INODE", [](const std::string& pipe) { return pipe + "x"; }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(std::regex_match(logged(c.journal), stamped)) << c.what;
}
