#pragma once

#include <QString>

#include <ostream>

// Readable failures: a QString prints as its text, not as the bytes of the object.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
