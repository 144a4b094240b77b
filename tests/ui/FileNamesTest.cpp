/*
 * Checks file names and paths against tables of accepted and refused examples. A name has up to
 * eight characters, optionally followed by one dot and up to three more, and a path applies
 * similar limits to its directories. Wildcards are accepted only where the caller allows them, and
 * only in the final name of a path.
 */
#include "ui/FileNames.h"

#include "support/ScriptedHost.h"

#include <gtest/gtest.h>

namespace {

TEST(FileNames, IsValidFileName)
{
    struct Case
    {
        // An empty name is valid, so callers that need a name must test for that themselves.
        // Allowing wildcards admits the asterisk and the question mark, but a blank or a plus is
        // still refused.
        const char* name;
        bool wildcards;
        bool valid;
    } const cases[] = {
        {"READ.ME", false, true},        {"", false, true},           {"ABCDEFGH", false, true},
        {"ABCDEFGH.TXT", false, true},   {"ABCDEFGHI", false, false}, // nine characters, no dot
        {"ABCDEFGHI.TX", false, false},                               // nine-character base
        {"ABCDEFGH.TXTX", false, false},                              // thirteen characters with a dot
        {"A.B.C", false, false},                                      // two dots
        {".TXT", false, false},                                       // empty base
        {"NAME.TEXT", false, false},                                  // four-character extension
        {"NAME.", false, true},          {"A*.TXT", false, false},    {"A*.TXT", true, true},
        {"A?.TXT", true, true},          {"A B.TXT", true, false},    {"A+B.TXT", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidFileName(c.name, c.wildcards), c.valid) << '"' << c.name << "\" wildcards " << c.wildcards;
    // Each character stands between two letters and with wildcards allowed, so nothing else about
    // the name can be the reason for refusing it.
    for (const char bad : std::string("/\\:;,><|+=\"[]"))
        EXPECT_FALSE(IsValidFileName(std::string("A") + bad + "B", true)) << bad;
}

TEST(FileNames, IsValidPath)
{
    ScriptedHost host;
    struct Case
    {
        // The final name is treated more leniently than a directory: ".." passes at the end but
        // not in the middle. It may also be missing, as in "C:" or "/ICONS/". Blanks are ignored
        // only at the end, and LONGDIRNAME fails because it has eleven characters.
        const char* path;
        bool wildcards;
        bool valid;
    } const cases[] = {
        {"C:", false, true},
        {"c:/ICONS/A.ICO", false, true},
        {"1:/ICONS/A.ICO", false, false}, // the drive is not a letter
        {"/home/ICONS/A.ICO", false, true},
        {"ICONS/A.ICO", false, true},
        {"A.ICO", false, true},
        {"/ICONS/../A.ICO", false, false}, // ".." as a directory has two dots
        {"/ICONS/..", false, true},        // ".." as the final name
        {"/ICONS/.", false, true},
        {"/ICONS/A.ICO   ", false, true}, // trailing blanks ignored
        {"/IC ONS/A.ICO", false, false},
        {" /ICONS/A.ICO", false, false},
        {"/LONGDIRNAME/A.ICO", false, false},
        {"/ICONS/*.ICO", false, false},
        {"/ICONS/*.ICO", true, true},
        {"/IC*/A.ICO", true, false},      // no wildcards in directories
        {"\\ICONS\\A.ICO", false, false}, // backslash is no separator here
        {"/ICONS/", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidPath(host, c.path, c.wildcards), c.valid) << '"' << c.path << "\" wildcards " << c.wildcards;
}

} // namespace
