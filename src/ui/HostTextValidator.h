#pragma once

#include "host/HostText.h"

#include <QValidator>

// Text boxes that hold host text: a character outside the host's set cannot be typed.
class HostTextValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override { return firstNonHostChar(input) < 0 ? Acceptable : Invalid; }
};
