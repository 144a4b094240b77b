#pragma once

#include "ui/Help.h"
#include "ui/Twips.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <span>

// A control as its form's design gives it.
struct DesignedControl
{
    const char* name;
    QRect twips;                   // inside its parent
    const char* caption = nullptr; // a label's, button's or frame's text; nullptr: not checked
    std::optional<int> help = {};  // its help topic, where the table gives one
};

// Expects each control of design, found in form by name, at its design
// rectangle, with the caption and help topic the table gives.
inline void expectDesign(const QWidget* form, std::span<const DesignedControl> design)
{
    for (const DesignedControl& c : design) {
        SCOPED_TRACE(c.name);
        const auto* control = form->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), twips::rect(c.twips.x(), c.twips.y(), c.twips.width(), c.twips.height()));
        if (c.caption) {
            QString caption = QStringLiteral("(a control without a caption)");
            if (const auto* label = qobject_cast<const QLabel*>(control))
                caption = label->text();
            else if (const auto* button = qobject_cast<const QPushButton*>(control))
                caption = button->text();
            else if (const auto* frame = qobject_cast<const QGroupBox*>(control))
                caption = frame->title();
            EXPECT_EQ(caption, QLatin1String(c.caption));
        }
        if (c.help) {
            EXPECT_EQ(HelpContextOf(control), *c.help);
        }
    }
}
