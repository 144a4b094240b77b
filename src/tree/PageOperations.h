#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;
struct AppContext;
struct EditorRegistry;
struct PageRecord;

// Asks the host for the page (view code and name, sent as given) into
// CurrentPage and opens it in the editor of its type; when the host has no such
// page it says so and CurrentPage stays as it was.
void OpenPage(AppContext& context, char view, const std::string& name);

// Opens the page in CurrentPage with the context's editor of its type, chosen
// from its flags; a type without an editor opens nothing.
void OpenPageEditor(AppContext& context);

// True when flags mark neither a module nor a file page.
bool IsMenuPage(std::int16_t flags);

// Opens the page in CurrentPage in an editor of the registry: the window that
// already shows the same view and name is restored and focused instead;
// otherwise create makes a new window (which copies CurrentPage while it loads
// and is shown by OpenEditorWindow), in the first free slot or a new one. The
// window's tag is " " + its slot number.
using EditorFactory = std::function<QWidget*(AppContext&)>;
void OpenEditorInRegistry(AppContext& context, EditorRegistry& registry, const EditorFactory& create);

// Adds a new editor form to the main window's MDI area and shows it.
void OpenEditorWindow(AppContext& context, QWidget* form);

// The slot number in an editor window's tag; -1 without one.
int EditorSlot(const QWidget* editor);

// Frees the editor's slot ("<EMPTY>"); an editor calls it when it goes away.
void FreeEditorSlot(EditorRegistry& registry, const QWidget* editor);

// Closes the open editor, of any type, of the page (its view and name), after
// freeing its slot: the editor then closes without asking to save.
void CloseEditorOfPage(AppContext& context, const PageRecord& page);

// True when the editor's slot was freed while it was open: its page is gone.
bool EditorSlotFreed(const EditorRegistry& registry, const QWidget* editor);

// The warning before the advanced operations; true when the user did not agree.
bool ConfirmAdvanced();

// The advanced operations of the editors' menus. Each asks first, sends one
// command, reports the host's refusal and, on success, closes the page's editor.
void ChangePageType(AppContext& context, const PageRecord& page);
void DeletePage(AppContext& context, const PageRecord& page);
void RenamePage(AppContext& context, const PageRecord& page);

// The type of a new destination page: 0 cancelled, 1 Menu, 2 Module, 3 File.
std::int16_t PickPageType(AppContext& context);

// An application from the application chooser (a client/server agent, or a
// module); empty when cancelled or when there is no chooser.
std::string PickAgent(AppContext& context);
std::string PickModule(AppContext& context);

// The modal create-orphan-page dialog and the About box.
void ShowCreatePageDialog(AppContext& context);
void ShowAboutBox(AppContext& context);
