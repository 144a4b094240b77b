#pragma once

#include <functional>
#include <string>

struct AppContext;

// Asks the host for the page (view code and name, sent as given) into
// CurrentPage and opens it in the editor of its type; when the host has no such
// page it says so and CurrentPage stays as it was.
void OpenPage(AppContext& context, char view, const std::string& name);

// Where a found page goes: the editor of its type, chosen from the flags of
// CurrentPage. The layer that holds the editors installs them at start-up;
// a type without an editor opens nothing.
struct PageEditorLaunchers
{
    std::function<void(AppContext&)> menu;
    std::function<void(AppContext&)> module;
    std::function<void(AppContext&)> file;
};
PageEditorLaunchers& pageEditorLaunchers();

// Opens the page in CurrentPage with the launcher of its type.
void OpenPageEditor(AppContext& context);
