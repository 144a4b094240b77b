/*
 * Turns names into local paths and moves file contents: readUploadFile loads a whole file to send,
 * StampedFile takes a received one part by part. The parts gather in a ".part" file beside the
 * target, which commit stamps and then renames, so the target's name never shows a half-written
 * file. m_opened says that a temporary file is there to remove, m_failed that no further part is
 * taken. Whatever was not committed is removed by the destructor.
 */
#include "host/LocalFiles.h"

#include "host/HostText.h"
#include "wire/Wire.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace hostfiles {

// The largest local file "saf:uploadicon" reads, the most an upload may carry; the
// agent bounds icons further.
constexpr std::uintmax_t MaxUploadBytes = wire::MaxUploadBytes;

std::string upToNul(std::string_view text)
{
    return std::string(text.substr(0, text.find('\0')));
}

fs::path localPath(std::string_view hostBytes)
{
    // A host byte 0xE9 must become two bytes where file names are UTF-8; used unchanged it would
    // name another file.
    const QByteArray encoded = QFile::encodeName(fromHost(hostBytes));
    return fs::path(std::string(encoded.constData(), static_cast<std::size_t>(encoded.size())));
}

bool isShortFileName(std::string_view name)
{
    // One to eight characters, with neither dot nor separator among them, so a passing name cannot
    // lead to another directory.
    if (name.empty() || name.size() > 8)
        return false;
    for (const char c : name) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Resolves the name part by part: "a/../b\c" gives "b/c", as ".." takes back the "a". "../x" stays
// as it is, but "../../x" is refused, because the second ".." finds another before it.
std::optional<std::string> cleanLocalName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return std::nullopt;
    if (name.size() >= 2 && name[1] == ':') // a drive, even on this platform
        return std::nullopt;
    std::vector<std::string> parts; // only leading parts may be ".."
    std::string part;
    auto take = [&]() {
        // An empty part comes from two separators in a row or one at the end, so "a//b" and "a/"
        // are refused.
        if (part.empty())
            return false;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (parts.empty())
                parts.push_back(part);
            else
                return false;
        } else if (part != ".") {
            parts.push_back(part);
        }
        part.clear();
        return true;
    };
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20)
            return std::nullopt;
        if (c == '/' || c == '\\') {
            if (!take())
                return std::nullopt;
        } else {
            part += c;
        }
    }
    // The last part has no separator after it and is taken here. What remains must name a file:
    // ".", ".." and "a/.." fail.
    if (!take() || parts.empty() || parts.back() == "..")
        return std::nullopt;
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

bool stampInRange(std::int64_t unixSeconds)
{
    return unixSeconds >= 0 && unixSeconds <= 253402300799;
}

StampedFile::StampedFile(fs::path target) : m_target(std::move(target))
{
    m_temporary = m_target;
    // Appended to the full name, as in "x.ico.part". In the target's own directory it is on the
    // same file system, which the rename needs.
    m_temporary += ".part";
}

StampedFile::~StampedFile()
{
    drop();
}

bool StampedFile::open()
{
    // Nothing is made on disk before the host has sent a first part.
    std::error_code ec;
    // A bare file name has no parent and needs no directory made.
    if (m_target.has_parent_path())
        fs::create_directories(m_target.parent_path(), ec);
    if (!ec)
        m_out.open(m_temporary, std::ios::binary | std::ios::trunc);
    m_opened = !ec && m_out.is_open(); // only what was made here is removed
    m_failed = !m_opened;
    return m_opened;
}

bool StampedFile::write(std::string_view part)
{
    // After one failure every later part is refused, so the file cannot end up with a gap.
    if (m_failed || (!m_opened && !open()))
        return false;
    // Each part goes to the disk before the next is asked for: only one is held here.
    m_out.write(part.data(), static_cast<std::streamsize>(part.size()));
    m_out.flush();
    m_failed = !m_out;
    return !m_failed;
}

bool StampedFile::commit(std::int64_t unixSeconds)
{
    // The empty write creates the file when the host sent no bytes, so an empty file arrives as
    // one. It also fails if an earlier part did.
    if (!stampInRange(unixSeconds) || !write({}))
        return false;
    // Closed before stamping, since bytes written later would set the time anew. A failed close
    // shows in m_out.
    m_out.close();
    std::error_code ec;
    if (m_out) {
        // Whole seconds, not the file clock's nanoseconds, which overflow from about 2446.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixSeconds), 0}};
        // Stamped before the rename, so the file has the host's time from the moment it bears its
        // final name. UTIME_OMIT leaves the access time alone.
        if (::utimensat(AT_FDCWD, m_temporary.c_str(), times, 0) != 0)
            ec = std::error_code(errno, std::generic_category());
        if (!ec)
            fs::rename(m_temporary, m_target, ec);
    }
    m_failed = ec || !m_out;
    // m_opened stays true here, which makes the destructor remove the temporary file.
    if (m_failed)
        return false;
    m_opened = false; // renamed: nothing left to drop
    return true;
}

std::optional<std::int64_t> modifiedSeconds(const fs::path& path)
{
    struct stat info
    {
    };
    // stat follows a symbolic link, so the time is that of the file it points to.
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

void StampedFile::drop()
{
    if (!m_opened)
        return;
    m_out.close();
    std::error_code ignored;
    fs::remove(m_temporary, ignored);
    m_opened = false;
}

void makeProgramDirectory(const std::string& home, std::string_view applicationName)
{
    const std::string name = upToNul(applicationName);
    // The name must come out of cleaning unchanged and without "/", which leaves one directory
    // directly below home: "./ed" and "a\b" both change and are passed over. A failure to create
    // it is not reported.
    if (!home.empty() && !name.empty() && cleanLocalName(name) == name && name.find('/') == std::string::npos) {
        std::error_code ec;
        fs::create_directories(fs::path(home) / localPath(name), ec);
    }
}

UploadFile readUploadFile(std::string_view path)
{
    UploadFile file;
    if (path.empty()) {
        file.error = "No icon file was named";
        return file;
    }
    const fs::path local = localPath(path);
    std::error_code ec;
    const auto size = fs::file_size(local, ec);
    if (ec || !fs::is_regular_file(local, ec)) {
        file.error = "Unable to read the icon file";
        return file;
    }
    // Tested before the buffer is made, so an oversized file costs no memory.
    if (size > MaxUploadBytes) {
        file.error = "The icon file is too large";
        return file;
    }
    file.bytes.assign(static_cast<std::size_t>(size), '\0');
    std::ifstream in(local, std::ios::binary);
    // Fails too when the file has shrunk since its size was taken; the bytes are cleared so that
    // no partial icon is handed on.
    if (!in.read(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()))) {
        file.bytes.clear();
        file.error = "Unable to read the icon file";
        return file;
    }
    // Either separator ends the directory part: "icons\a.ico" is sent as "a.ico", in the host
    // bytes given and not the local encoding.
    const auto slash = path.find_last_of("/\\");
    file.name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    return file;
}

} // namespace hostfiles
