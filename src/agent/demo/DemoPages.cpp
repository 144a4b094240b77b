/*
 * Holds the content of a demo online service as constant data: a table of its pages and the lists
 * of applications those pages start. The pages form a tree by naming their parent, with a number
 * giving the place under it, and each parent stands in the table before its children. Module and
 * agent names in the page table are matched by text with the lists in DemoApps, so the two must
 * change together. Both functions build their data on the first call and hand out the same object
 * from then on.
 */
#include "agent/demo/DemoPages.h"

namespace demo {

namespace {
// One-letter names keep the table's rows short. The kind tells which columns a row fills: M rows
// have a title and a menu file, F rows a text file, and P rows no file but a command, with a
// module, an agent or both.
constexpr Kind M = Kind::Menu, P = Kind::Module, F = Kind::File;
}

// Short descriptions fit 30 characters, long ones 49, titles 42: what the
// editor's boxes hold.
const std::vector<DemoPage>& DemoPages()
{
    // A row can stop after the command; the fields left out take DemoPage's own defaults. Numbers
    // count from 0 under each parent, and two rows may share one when their views differ:
    // FORUM-OFFLINE in view A and FORUM-PICTURES in view C are both number 1 under FORUMS, so
    // either view counts 0 to 4 without a gap. Selection characters do not repeat under one
    // parent, and the rows for view C alone have a space there. Only TOP has a null parent.
    // SYSOP-USERS carries the SYSOP key itself, besides the one on its menu.
    static const std::vector<DemoPage> pages = {
        // name, parent, number, kind, selchr, icon, short, long, title, file, module, agent, command,
        // then where it differs: key, /GO key, views, what callers without the key see
        {"TOP", nullptr, 0, M, ' ', "HOME", "", "", "Welcome to the Lantern Online Service", "MENUS\\TOP.MNU", "", "",
         ""},

        {"FORUMS", "TOP", 0, M, 'F', "FORUM", "Message forums", "Read and join the discussions on the boards",
         "Message Forums", "MENUS\\FORUMS.MNU", "", "", ""},
        {"FORUM-GENERAL", "FORUMS", 0, P, 'G', "FORUM", "General discussion", "Anything goes, within the house rules",
         "", "", "Message Forums", "Forum Reader", "forum=general"},
        {"FORUM-OFFLINE", "FORUMS", 1, P, 'O', "", "Offline reader", "", "", "", "Offline Reader", "", "packet=new",
         "MEMBER", "MEMBER", "A"},
        {"FORUM-PICTURES", "FORUMS", 1, P, ' ', "FORUM", "Picture forum", "Share your photographs with the members", "",
         "", "", "Forum Reader", "forum=pictures", "MEMBER", "MEMBER", "C"},
        {"FORUM-TECH", "FORUMS", 2, P, 'T', "FORUM", "Computers and technology",
         "Hardware, software and getting connected", "", "", "Message Forums", "Forum Reader", "forum=tech"},
        {"FORUM-ANNOUNCE", "FORUMS", 3, P, 'A', "NEWS", "Announcements", "News from the sysop team, read only", "", "",
         "Message Forums", "Forum Reader", "forum=announce readonly"},
        {"FORUM-RULES", "FORUMS", 4, F, 'R', "HELP", "House rules", "Please read before you post", "",
         "TEXT\\FORUMS\\RULES.TXT", "", "", ""},

        {"CHAT", "TOP", 1, M, 'C', "CHAT", "Chat and teleconference", "Talk live with other members", "Chat Lines",
         "MENUS\\CHAT.MNU", "", "", ""},
        {"CHAT-LOBBY", "CHAT", 0, P, 'L', "CHAT", "Main lobby", "Everyone starts here", "", "", "Teleconference",
         "Chat Client", "channel=lobby"},
        {"CHAT-WHO", "CHAT", 1, P, 'W', "ACCOUNT", "Who is online", "See who is logged on right now", "", "",
         "Who Is On", "Presence Viewer", "scope=all"},
        {"CHAT-GUIDE", "CHAT", 2, F, 'E', "HELP", "Chat etiquette", "How to be a good neighbour in chat", "",
         "TEXT\\CHAT\\GUIDE.TXT", "", "", ""},

        {"FILES", "TOP", 2, M, 'L', "FILES", "File libraries", "Download programs, pictures and texts",
         "File Libraries", "MENUS\\FILES.MNU", "", "", ""},
        {"FILES-NEW", "FILES", 0, P, 'N', "DOWNLOAD", "New this week", "The latest uploads from members", "", "",
         "File Library", "Library Browser", "lib=* since=7"},
        {"FILES-SEARCH", "FILES", 1, P, 'S', "FILES", "Search the libraries", "Find a file by name or keyword", "", "",
         "File Library", "Library Browser", "search"},
        {"FILES-UPLOAD", "FILES", 2, P, 'U', "FILES", "Upload a file", "Share a file with the other members", "", "",
         "File Library", "Library Browser", "upload lib=incoming"},
        {"FILES-LIBS", "FILES", 3, M, 'B', "FILES", "Browse by library", "Programs, games and texts, sorted by topic",
         "Libraries", "MENUS\\LIBS.MNU", "", "", ""},
        {"LIB-UTILS", "FILES-LIBS", 0, P, 'U', "DOWNLOAD", "Utilities", "Archivers, editors and disk tools", "", "",
         "File Library", "Library Browser", "lib=utils"},
        {"LIB-GAMES", "FILES-LIBS", 1, P, 'G', "GAMES", "Shareware games", "Try before you buy", "", "", "File Library",
         "Library Browser", "lib=games"},
        {"FILES-HELP", "FILES", 4, F, '?', "HELP", "How downloading works", "Protocols, limits and what to expect", "",
         "TEXT\\FILES\\HELP.TXT", "", "", ""},

        {"GAMES", "TOP", 3, M, 'G', "GAMES", "Games", "Play against the host or other members", "Game Room",
         "MENUS\\GAMES.MNU", "", "", ""},
        {"GAME-TRIVIA", "GAMES", 0, P, 'T', "GAMES", "Trivia challenge", "A new quiz every evening at eight", "", "",
         "Trivia", "Trivia Board", "round=daily"},
        {"GAME-EMPIRE", "GAMES", 1, P, 'E', "GAMES", "Galactic empire", "Build a fleet and conquer the sector", "", "",
         "Galactic Empire", "Empire Map", "universe=2"},
        {"GAME-CHESS", "GAMES", 2, P, 'C', "GAMES", "Chess by mail", "Correspondence chess, one move a day", "", "",
         "Chess", "Chess Board", "ladder=open"},
        {"GAME-ADVENTURE", "GAMES", 3, P, 'A', "", "Text adventure", "", "", "", "Adventure", "", "world=caverns", "",
         "", "A"},

        {"MAIL", "TOP", 4, M, 'E', "MAIL", "Electronic mail", "Send and receive private messages", "Electronic Mail",
         "MENUS\\MAIL.MNU", "", "", ""},
        {"MAIL-READ", "MAIL", 0, P, 'R', "MAIL", "Read your mail", "Open your mailbox", "", "", "Electronic Mail",
         "Mail Client", "box=inbox"},
        {"MAIL-WRITE", "MAIL", 1, P, 'W', "MAIL", "Write a message", "Compose a message to a member", "", "",
         "Electronic Mail", "Mail Client", "compose"},
        {"MAIL-HELP", "MAIL", 2, F, '?', "HELP", "About e-mail", "Addresses, attachments and limits", "",
         "TEXT\\MAIL\\HELP.TXT", "", "", ""},

        {"ACCOUNT", "TOP", 5, M, 'A', "SETTINGS", "Your account", "Profile, password and preferences", "Your Account",
         "MENUS\\ACCOUNT.MNU", "", "", ""},
        {"ACCT-PROFILE", "ACCOUNT", 0, P, 'P', "ACCOUNT", "Edit your profile", "What other members see about you", "",
         "", "Account Editor", "Account Settings", "section=profile"},
        {"ACCT-PASSWORD", "ACCOUNT", 1, P, 'W', "SETTINGS", "Change password", "Choose a new password", "", "",
         "Account Editor", "Account Settings", "section=password"},
        {"ACCT-TERMINAL", "ACCOUNT", 2, P, 'T', "SETTINGS", "Terminal settings", "Screen size, colours and paging", "",
         "", "Account Editor", "Account Settings", "section=terminal", "", "", "A"},
        {"ACCT-UPDATE", "ACCOUNT", 2, P, ' ', "DOWNLOAD", "Update this program", "Get the newest version of the client",
         "", "", "", "Client Updater", "channel=stable", "", "", "C"},
        {"ACCT-RATES", "ACCOUNT", 3, F, '$', "NEWS", "Rates and billing", "What your membership costs", "",
         "TEXT\\ACCOUNT\\RATES.TXT", "", "", ""},

        {"NEWS", "TOP", 6, M, 'N', "NEWS", "Host news", "What is new on the service", "News Desk", "MENUS\\NEWS.MNU",
         "", "", ""},
        {"NEWS-TODAY", "NEWS", 0, F, 'T', "NEWS", "Today's bulletin", "Updated every morning", "",
         "TEXT\\NEWS\\TODAY.TXT", "", "", ""},
        {"NEWS-WEATHER", "NEWS", 1, P, 'W', "WEATHER", "Weather", "Forecasts for your region", "", "", "Weather Desk",
         "Weather Viewer", "region=home"},
        {"NEWS-PHOTOS", "NEWS", 2, P, ' ', "NEWS", "Picture of the day", "A new photograph every morning", "", "", "",
         "Picture Viewer", "gallery=daily", "", "", "C"},

        {"HELP", "TOP", 7, M, '?', "HELP", "Help and support", "New here? Start with the guide", "Help Centre",
         "MENUS\\HELP.MNU", "", "", ""},
        {"HELP-NEWUSER", "HELP", 0, F, 'N', "HELP", "New member guide", "Finding your way around the service", "",
         "TEXT\\HELP\\NEWUSER.TXT", "", "", ""},
        {"HELP-COMMANDS", "HELP", 1, F, 'C', "HELP", "Command summary", "Every command, including /GO", "",
         "TEXT\\HELP\\COMMANDS.TXT", "", "", "", "", "", "A"},
        {"HELP-TOUR", "HELP", 1, F, ' ', "HOME", "A tour of this program", "Menus, icons and windows in five minutes",
         "", "TEXT\\HELP\\TOUR.TXT", "", "", "", "", "", "C"},
        {"HELP-SYSOP", "HELP", 2, P, 'S', "CHAT", "Page the sysop", "Ask the operator on duty for help", "", "",
         "Page Sysop", "Sysop Pager", "urgent=no"},

        {"SYSOP", "TOP", 8, M, 'Z', "SETTINGS", "Sysop corner", "Tools for the operators", "Sysop Corner",
         "MENUS\\SYSOP.MNU", "", "", "", "SYSOP", "SYSOP", "AC", 1, 2},
        {"SYSOP-USERS", "SYSOP", 0, P, 'U', "ACCOUNT", "Member accounts", "Look up and edit member accounts", "", "",
         "Sysop Console", "Console", "users", "SYSOP", "SYSOP"},

        // Pages no menu leads to: drafts and retired pages, reachable only by name.
        {"DRAFT-SPRING", "", 0, M, ' ', "", "", "", "Spring Festival (draft)", "MENUS\\SPRING.MNU", "", "", ""},
        {"OLD-POLL", "", 0, P, ' ', "", "", "", "", "", "Opinion Poll", "Poll Booth", "poll=1996"},
        {"BETA-NOTES", "", 0, F, ' ', "", "", "", "", "TEXT\\BETA\\NOTES.TXT", "", "", ""},
    };
    // The reference stays good until the program's static objects are destroyed, and the table is
    // const, so callers may keep pointers to its rows and strings without copying them. Rows come
    // in the order written above, which is by menu and not by name: FORUMS stands before CHAT.
    // Code that needs name order, as TreeBuilder::addPage does, has to sort them first.
    return pages;
}

// Gives the applications that the page table refers to, as one object with two lists: the names
// used in the module column come first, those of the agent column second. Like DemoPages it builds
// the object once, on the first call, and the language makes that first call sound even when
// several threads arrive together.
const DemoApplications& DemoApps()
{
    // Each name must be spelled exactly as in the page table: FORUM-TECH has Message Forums from
    // the first list and Forum Reader from the second. Every entry is used by at least one page,
    // and every module or agent a page names is here, so a new one needs a line in both places.
    // The first thirteen entries of the lists go together in pairs, such as Chess and Chess Board,
    // but the last two do not: Adventure and Offline Reader appear on pages without an agent,
    // Client Updater and Picture Viewer on pages without a module.
    static const DemoApplications apps = {
        {"Message Forums", "Teleconference", "Who Is On", "File Library", "Trivia", "Galactic Empire", "Chess",
         "Electronic Mail", "Account Editor", "Weather Desk", "Page Sysop", "Sysop Console", "Opinion Poll",
         "Adventure", "Offline Reader"},
        {"Forum Reader", "Chat Client", "Presence Viewer", "Library Browser", "Trivia Board", "Empire Map",
         "Chess Board", "Mail Client", "Account Settings", "Weather Viewer", "Sysop Pager", "Console", "Poll Booth",
         "Client Updater", "Picture Viewer"},
    };
    // Returned by reference to the one shared object, so a caller that wants to add or reorder
    // names has to work on a copy of its own.
    return apps;
}

} // namespace demo
