#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

// The local side of the library's file work, the same for every connector: the
// names the program chose for files from the host, writing them with the host's
// time stamp, and reading a file to upload.
namespace hostfiles {

// What a host may send as a file: the icons it keeps are at most 64 KiB; a tree
// file line ("*NAME,LL K" and CR LF, a name quoted at most) is at most 32 bytes,
// for each of the most rows the editor shows; anything else, a little.
inline constexpr std::uint64_t MaxIconFileBytes = 64 * 1024;
inline constexpr std::uint64_t MaxTreeLineBytes = 32;
inline constexpr std::uint64_t MaxTreeFileRows = 8'000'000;
inline constexpr std::uint64_t MaxTreeFileBytes = MaxTreeLineBytes * MaxTreeFileRows;
inline constexpr std::uint64_t MaxOtherFileBytes = 1 << 20;

// The library takes zero-terminated texts.
std::string upToNul(std::string_view text);

// Host bytes (Latin-1) as a path in the local file system's encoding.
std::filesystem::path localPath(std::string_view hostBytes);

// 1 to 8 letters, digits, "_" or "-": safe as one directory name.
bool isShortFileName(std::string_view name);

// A relative path with "/" separators, or nothing when the name is absolute, has a
// drive or a control character, or climbs more than one level above the current
// directory (the icon cache lives at "../SYSNAME/ICONS/NAME").
std::optional<std::string> cleanLocalName(std::string_view name);

// The program works in home/NAME: made when home is known and NAME is one plain name.
void makeProgramDirectory(const std::string& home, std::string_view applicationName);

// Up to the end of year 9999: far from where seconds overflow as file-clock ticks.
bool stampInRange(std::int64_t unixSeconds);

// The file's modification time in whole seconds since 1970, UTC, for any stamp
// in range; nothing when it cannot be read (no such file).
std::optional<std::int64_t> modifiedSeconds(const std::filesystem::path& path);

// A file from the host, written as its parts come: beside the target until it is
// whole, then stamped with the host's time and renamed, so a failed transfer never
// leaves a half-written file where a good one was. Dropped unless committed.
class StampedFile
{
public:
    explicit StampedFile(std::filesystem::path target);
    ~StampedFile();
    StampedFile(const StampedFile&) = delete;
    StampedFile& operator=(const StampedFile&) = delete;

    // False once a write failed; nothing is written after that.
    bool write(std::string_view part);
    bool commit(std::int64_t unixSeconds);

private:
    bool open();
    void drop();

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    std::ofstream m_out;
    bool m_opened = false;
    bool m_failed = false;
};

// The file named by an upload's text payload: its name without directory and its
// bytes, or the reason it cannot be sent.
struct UploadFile
{
    std::string name;
    std::string bytes;
    std::string error; // empty when read
};
UploadFile readUploadFile(std::string_view path);

} // namespace hostfiles
