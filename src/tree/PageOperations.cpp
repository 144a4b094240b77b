#include "tree/PageOperations.h"

#include "dialogs/GMsgBox.h"
#include "host/Exchange.h"
#include "records/PageFlags.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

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
    const auto& launch = (flags & FLAG_MODULEPAGE) ? context.editModulePage
                         : (flags & FLAG_FILEPAGE) ? context.editFilePage
                                                   : context.editMenuPage;
    if (launch)
        launch();
}
