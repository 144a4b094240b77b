#include "tree/PageOperations.h"

#include "dialogs/GMsgBox.h"
#include "host/Exchange.h"
#include "records/PageFlags.h"
#include "records/ProgramState.h"
#include "shell/AppContext.h"

PageEditorLaunchers& pageEditorLaunchers()
{
    static PageEditorLaunchers launchers;
    return launchers;
}

void OpenPage(AppContext& context, char view, const std::string& name)
{
    if (!RequestRecord(context.host, "sa:getpage " + std::string(1, view) + name, context.state.CurrentPage)) {
        GMsgBox(QStringLiteral("Sorry, there is no page by that name."), 0, QStringLiteral("Treewright"));
        return;
    }
    OpenPageEditor(context);
}

void OpenPageEditor(AppContext& context)
{
    const auto flags = context.state.CurrentPage.flags;
    const PageEditorLaunchers& launchers = pageEditorLaunchers();
    const auto& launch = (flags & FLAG_MODULEPAGE) ? launchers.module
                         : (flags & FLAG_FILEPAGE) ? launchers.file
                                                   : launchers.menu;
    if (launch)
        launch(context);
}
