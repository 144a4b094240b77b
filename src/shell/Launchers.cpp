/*
 * Fills the function members of the AppContext with lambdas that open the program's windows, so
 * that code holding only the context can open them. The menu, module and file editors go through
 * OpenEditorInRegistry, each with its own registry in the program state and a factory that creates
 * the form, opens its window and returns it.
 */
#include "shell/Launchers.h"

#include "editors/frmFile.h"
#include "editors/frmIconView.h"
#include "editors/frmLink.h"
#include "editors/frmMenu.h"
#include "editors/frmModule.h"
#include "editors/frmOneChild.h"
#include "editors/frmPreview.h"
#include "tree/PageOperations.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

void InstallLaunchers(AppContext& context)
{
    // The context is captured by reference, so it must outlive each call of these launchers; a
    // copy of it would still act on the original.
    context.showTreeWindow = [&context] { ShowTreeWindow(context); };
    context.showCreatePageDialog = [&context] { ShowCreatePageDialog(context); };
    context.showAboutBox = [&context] { ShowAboutBox(context); };
    context.editMenuPage = [&context] {
        OpenEditorInRegistry(context, context.state.OpenMenu, [](AppContext& c) -> QWidget* {
            auto* form = new frmMenu(c);
            OpenEditorWindow(c, form);
            return form;
        });
    };
    context.editModulePage = [&context] {
        OpenEditorInRegistry(context, context.state.OpenModule, [](AppContext& c) -> QWidget* {
            auto* form = new frmModule(c);
            OpenEditorWindow(c, form);
            return form;
        });
    };
    context.editFilePage = [&context] {
        OpenEditorInRegistry(context, context.state.OpenFile, [](AppContext& c) -> QWidget* {
            auto* form = new frmFile(c);
            OpenEditorWindow(c, form);
            return form;
        });
    };
    context.showApplicationChooser = [&context] { frmLink::ask(context); };
    context.showIconLibrary = [&context] { frmIconView::ask(context); };
    context.showSelectionEditor = [&context] { ShowSelectionEditor(context); };
    context.closeSelectionEditor = [] { CloseSelectionEditor(); };
    context.pageGone = [&context](char view, const std::string& name) {
        for (const auto& editor : context.state.OpenMenu.editors) {
            // The cast gives null for an empty entry or another class, and such entries are
            // skipped.
            if (auto* menu = qobject_cast<frmMenu*>(editor.data()))
                menu->destinationGone(view, name);
        }
    };
    context.showPreview = [&context](char view, const std::string& page) { ShowPreviewWindow(context, view, page); };
}
