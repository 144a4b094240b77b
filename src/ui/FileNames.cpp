/*
 * Checks names by cutting them at "." and paths by cutting them at "/". IsValidPath drops trailing
 * blanks and a drive, then passes each directory and the final name to IsValidFileName.
 */
#include "ui/FileNames.h"

#include "host/HostLibrary.h"
#include "records/FieldText.h"
#include "ui/TextFields.h"

namespace {

bool containsAnyOf(const std::string& text, const char* characters)
{
    return text.find_first_of(characters) != std::string::npos;
}

} // namespace

bool IsValidFileName(const std::string& name, bool wildcardsAllowed)
{
    if (containsAnyOf(name, " /\\:;,><|+=\"[]"))
        return false;
    if (!wildcardsAllowed && containsAnyOf(name, "*?"))
        return false;
    if (name.find('.') != std::string::npos) {
        // 12 is 8 + 1 + 3. "a.b.c" has three fields and fails.
        if (name.size() > 12 || CountFields(name, ".") > 2)
            return false;
        const auto base = GetField(name, 0, ".");
        const auto extension = GetField(name, 1, ".");
        // ".txt" fails for its empty base, while "name." passes with an empty extension.
        return !base.empty() && base.size() <= 8 && extension.size() <= 3;
    }
    return name.size() <= 8;
}

bool IsValidPath(HostLibrary& host, std::string path, bool wildcardsAllowed)
{
    path = std::string(TrimRight(path));
    if (path.find(' ') != std::string::npos)
        return false;
    if (path.size() >= 2 && path[1] == ':') {
        const char drive = path[0];
        if (!((drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z')))
            return false;
        if (path.size() == 2)
            return true;
        path.erase(0, 2);
    }
    std::string dir = host.pppart(path);
    while (!dir.empty()) {
        const auto component = GetField(dir, 0, "/");
        // A leading "/" yields an empty component, which is valid. A directory "." or ".." fails
        // here, its base being empty; as the final name both are accepted below.
        if (!IsValidFileName(component, false))
            return false;
        if (CountFields(dir, "/") > 1)
            dir.erase(0, component.size() + 1);
        else
            dir.clear();
    }
    const auto name = host.fnpart(path);
    if (name == "." || name == "..")
        return true;
    return IsValidFileName(name, wildcardsAllowed);
}
