/*
 * Sends each beep to one process-wide replaceable handler; while that is empty, as it is at start,
 * the Qt application beeps.
 */
#include "ui/Beep.h"

#include <QApplication>

namespace {

std::function<void(int)>& beepHandler()
{
    static std::function<void(int)> handler;
    return handler;
}

} // namespace

void MessageBeep(int type)
{
    if (auto& handler = beepHandler())
        handler(type);
    else
        QApplication::beep();
}

void SetBeepHandler(std::function<void(int type)> handler)
{
    beepHandler() = std::move(handler);
}
