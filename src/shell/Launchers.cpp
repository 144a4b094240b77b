#include "shell/Launchers.h"

#include "dialogs/frmAbout.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"

void InstallLaunchers(AppContext& context)
{
    context.showTreeWindow = [&context] { ShowTreeWindow(context); };
    context.showAboutBox = [&context] { frmAbout::showOver(context.mainWindow); };
}
