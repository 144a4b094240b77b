#include "shell/Launchers.h"

#include "editors/frmOneChild.h"
#include "tree/PageOperations.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"

void InstallLaunchers(AppContext& context)
{
    context.showTreeWindow = [&context] { ShowTreeWindow(context); };
    context.showCreatePageDialog = [&context] { ShowCreatePageDialog(context); };
    context.showAboutBox = [&context] { ShowAboutBox(context); };
    context.showSelectionEditor = [&context] { ShowSelectionEditor(context); };
    context.closeSelectionEditor = [] { CloseSelectionEditor(); };
}
