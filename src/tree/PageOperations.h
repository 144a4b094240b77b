#pragma once

#include <string>

struct AppContext;

// Asks the host for the page (view code and name, sent as given) into
// CurrentPage and opens it in the editor of its type; when the host has no such
// page it says so and CurrentPage stays as it was.
void OpenPage(AppContext& context, char view, const std::string& name);

// Opens the page in CurrentPage with the context's editor of its type, chosen
// from its flags; a type without an editor opens nothing.
void OpenPageEditor(AppContext& context);
