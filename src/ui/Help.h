#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

class QObject;
class QWidget;
struct ProgramState;

// Help context numbers: every form and control may carry one, as the dynamic
// property "helpContext" (an int; absent or 0 = none). Menu actions carry it too.
// Give a form its number in its constructor: SetHelpContext(this, 2).
void SetHelpContext(QObject* object, int context);
int HelpContextOf(const QObject* object);

// Help commands of WinHelp.
namespace help {
inline constexpr std::int16_t Context = 0x001;
inline constexpr std::int16_t Quit = 0x002; // closes the help window
inline constexpr std::int16_t SetContents = 0x005;
inline constexpr std::int16_t ContextPopup = 0x008;
inline constexpr std::int16_t Key = 0x101;
inline constexpr std::int16_t Command = 0x102;
inline constexpr std::int16_t PartialKey = 0x105;
} // namespace help

// What ShowHelp hands to WinHelp for a control and a command: the form holding
// the control and the data the command takes (the control's help context, or its
// form's when it has none, or that of the window the form is shown over; an empty
// text; or 0).
struct HelpRequest
{
    QWidget* window = nullptr;
    std::int16_t command = 0;
    QVariant data;
};
HelpRequest HelpRequestFor(const QObject* control, std::int16_t command);

// The help file in use: the program's directory + "/" + state.HelpFileName.
QString HelpFilePath(const ProgramState& state);

// The help file name follows the program file's name: the three characters before
// ".EXE" replace "000" in the current name ("ZORVA002.EXE" with "zorva000.hlp"
// gives "zorva002.HLP"). Without ".EXE" in the path, or "000." in the name, the
// name stays as it is.
QString HelpFileNameFor(const QString& programPath, const QString& current);

// Applies HelpFileNameFor to the running program's file path.
void SetHelpFileFromProgramName(ProgramState& state);
