/*
 * Writes log lines to standard error and turns outside text into a form that fits on one.
 * serverLog asks stderrIsTheJournal on each call whether to put a UTC time in front. It appends
 * its line unescaped, so text that came from a peer goes through logText first.
 */
#include "ServerLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

bool stderrIsTheJournal()
{
    // systemd names the stream it gave as "DEVICE:INODE"; a child that inherited
    // the variable but writes elsewhere still stamps its own lines.
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char tail = 0;
    // The %c catches anything after the inode: "8:1234" converts two fields and passes, "8:1234x"
    // converts three and is turned down.
    if (!stream || std::sscanf(stream, "%llu:%llu%c", &device, &inode, &tail) != 2)
        return false;
    struct stat st
    {
    };
    return ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

void serverLog(std::string_view line)
{
    std::string out;
    // The journal stamps each line itself.
    if (!stderrIsTheJournal()) {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char stamp[32];
        // strftime returns the length written, here 21 characters with the trailing space, which
        // fits the 32-byte buffer.
        out.assign(stamp, std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc));
    }
    out.append(line);
    out += '\n';
    // The whole line goes out in one call, so lines from several threads do not mix.
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

std::string logText(std::string_view text, std::size_t limit)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The limit counts input bytes, not output: 80 control bytes become 320 characters before
        // the dots. Text of exactly limit bytes gets no dots.
        if (i == limit) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, as \x5c, so a \x0a in the log can only stand for a real
        // newline byte.
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
