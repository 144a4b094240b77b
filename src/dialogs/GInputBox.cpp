/*
 * Runs ginpbx modally over the active window; if the box is destroyed during exec, the QPointer is
 * null and the answer is empty, as on Cancel.
 */
#include "dialogs/GInputBox.h"

#include "dialogs/ginpbx.h"

#include <QApplication>
#include <QPointer>

QString GInputBox(const QString& prompt, const QString& title, const QString& defaultText, int x, int y)
{
    QPointer<ginpbx> box = new ginpbx(QApplication::activeWindow());
    box->prepare(prompt, title, defaultText, x, y);
    box->exec();
    if (!box)
        return {};
    const QString result = box->tag();
    delete box;
    return result;
}
