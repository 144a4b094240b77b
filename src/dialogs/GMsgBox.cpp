/*
 * Shows one gmsgbx from layout to answer: prepare must come first, because it yields the sound to
 * play before exec blocks.
 */
#include "dialogs/GMsgBox.h"

#include "dialogs/gmsgbx.h"
#include "ui/Beep.h"

#include <QApplication>
#include <QPointer>

std::int16_t GMsgBox(QString& text, std::int16_t flags, const QString& title)
{
    // The box may lose its parent while it waits; a guarded pointer notices.
    QPointer<gmsgbx> box = new gmsgbx(QApplication::activeWindow());
    const MsgBoxLayout layout = box->prepare(text, flags, title);
    if (layout.sound >= 0)
        MessageBeep(layout.sound);
    box->exec();
    if (!box)
        return IDCANCEL;
    bool isNumber = false;
    // The pressed button leaves its code in the tag; a tag that is no number counts as Cancel.
    const int code = box->tag().toInt(&isNumber);
    delete box;
    return static_cast<std::int16_t>(isNumber ? code : IDCANCEL);
}

std::int16_t GMsgBox(const QString& text, std::int16_t flags, const QString& title)
{
    QString copy = text;
    return GMsgBox(copy, flags, title);
}
