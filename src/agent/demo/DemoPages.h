#pragma once

#include <cstdint>
#include <vector>

// What the demo tree holds, one row per page; the seeding turns each row into
// host commands for each view that holds the page. The terminal view shows
// selection characters and display files, the client/server view icons and
// client/server modules, and each view has pages of its own.
namespace demo {

enum class Kind : std::int16_t
{
    Menu = 1,
    Module = 2,
    File = 3,
};

struct DemoPage
{
    const char* name;
    const char* parent; // nullptr: TOP itself; "": an orphan page
    int number;         // position on the parent's menu, 0..24
    Kind kind;
    char selchr;      // terminal view
    const char* icon; // client/server view, without ".ICO"
    const char* shortd;
    const char* longd;
    const char* title;  // menu pages
    const char* file;   // display file of a menu page (terminal view), or the text file a file page shows
    const char* module; // terminal view: the module; the client/server view runs its agent
    const char* agent;
    const char* cmdstr;
    const char* keyreq = "";  // key needed for the selection
    const char* gokey = "";   // key needed for /GO
    const char* views = "AC"; // the views that hold the page: terminal "A", client/server "C"
    // What users without the key see of the selection, per view: 0 nothing, 1 a
    // dimmed line, 2 a line they cannot use.
    int keylessA = 0;
    int keylessC = 0;
};

const std::vector<DemoPage>& DemoPages();

struct DemoApplications
{
    std::vector<const char*> modules;
    std::vector<const char*> agents;
};
const DemoApplications& DemoApps();

} // namespace demo
