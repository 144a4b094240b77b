#include "ui/Help.h"

#include "host/HostText.h"
#include "ui/ProgramState.h"
#include "ui/WindowUtil.h"

#include <QCoreApplication>
#include <QObject>
#include <QWidget>

namespace {
constexpr char HelpContextProperty[] = "helpContext";
}

void SetHelpContext(QObject* object, int context)
{
    if (object)
        object->setProperty(HelpContextProperty, context);
}

int HelpContextOf(const QObject* object)
{
    return object ? object->property(HelpContextProperty).toInt() : 0;
}

HelpRequest HelpRequestFor(const QObject* control, std::int16_t command)
{
    HelpRequest request;
    request.window = FormOf(control);
    request.command = command;
    switch (command) {
    case help::Context:
    case help::SetContents:
    case help::ContextPopup: {
        // A form without a context of its own (a message box, say) takes that of
        // the window it is shown over.
        // A control without one takes that of what holds it (the Access frame
        // for its check boxes), then that of its form.
        int context = HelpContextOf(control);
        if (const auto* widget = qobject_cast<const QWidget*>(control)) {
            for (const QWidget* holder = widget->parentWidget(); context == 0 && holder && holder != request.window;
                 holder = holder->parentWidget())
                context = HelpContextOf(holder);
        }
        for (const QWidget* form = request.window; context == 0 && form; form = FormOf(form->parentWidget()))
            context = HelpContextOf(form);
        request.data = context;
        break;
    }
    case help::Key:
    case help::PartialKey:
    case help::Command:
        request.data = QString();
        break;
    default:
        request.data = 0;
        break;
    }
    return request;
}

QString HelpFilePath(const ProgramState& state)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + fromHost(state.HelpFileName);
}

QString HelpFileNameFor(const QString& programPath, const QString& current)
{
    const auto exe = programPath.indexOf(QLatin1String(".EXE"));
    // The search is case-sensitive, and a miss (-1) ends here too.
    if (exe < 3)
        return current; // no ".EXE", or fewer than three characters before it
    // For "ZORVA002.EXE" the match is at 8, so this takes "002" from position 5.
    const QString suffix = programPath.mid(exe - 3, 3);
    const auto q = current.indexOf(QLatin1String("000."));
    if (q < 0)
        return current;
    return current.left(q).trimmed() + suffix + QLatin1String(".HLP");
}

void SetHelpFileFromProgramName(ProgramState& state)
{
    const QString name = HelpFileNameFor(QCoreApplication::applicationFilePath(), fromHost(state.HelpFileName));
    // A name that toHost cannot convert leaves the old one in place.
    if (auto bytes = toHost(name))
        state.HelpFileName = *bytes;
}
