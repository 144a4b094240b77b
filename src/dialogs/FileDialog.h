#pragma once

#include <cstdint>
#include <string>

class QWidget;
struct AppContext;

// Shows the file dialog modally, in its upload mode, with the parameters in
// context.state.FileDialog, and leaves the result there. key names the purpose
// ("iconup"), under which the host remembers the last directory; an empty key
// remembers none. Cancel leaves FileName as it was.
void ShowFileDialog(AppContext& context, const std::string& key, QWidget* parent = nullptr);

// The dialog's modes; each has its own caption ("Open", "Save As", "Upload",
// "Download As"), and the caption decides the mode.
enum class FileDialogMode
{
    Open,
    SaveAs,
    Upload,
    DownloadAs
};

// The same in any mode.
void ShowFileDialog(AppContext& context, const std::string& key, FileDialogMode mode, QWidget* parent = nullptr);

// The option bits of FileDialogRequest::Flags.
namespace filedialog {
inline constexpr std::int32_t OverwritePrompt = 2; // Save As, Download As: ask before replacing
inline constexpr std::int32_t ShowHelpButton = 16;
inline constexpr std::int32_t NoValidate = 256;
inline constexpr std::int32_t AllowMultiSelect = 512;
inline constexpr std::int32_t PathMustExist = 2048;
inline constexpr std::int32_t FileMustExist = 4096; // Open, Upload
inline constexpr std::int32_t CreatePrompt = 8192;  // implies FileMustExist
inline constexpr std::int32_t NoReadOnly = 32768;
inline constexpr std::int32_t NoChangeDir = 0x10000; // the next dialog does not start where this one was left
inline constexpr std::int32_t NoTypeList = 0x40000;  // no type list: "*.*", no extension appended

// Raised through the host library's rterr.
inline constexpr std::int16_t InvalidNameError = 25001; // "Invalid file name!"
inline constexpr std::int16_t CancelledError = 25002;   // "Cancel was selected."

// The remembered directory: this + key, a text of at most MaxRememberedDirectory
// printable host characters.
inline constexpr const char* RememberCommand = "(h=n)saul:FILEDLG.I;";
inline constexpr std::size_t MaxRememberedDirectory = 260;
} // namespace filedialog
