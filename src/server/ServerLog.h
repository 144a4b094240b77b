#pragma once

#include <string>
#include <string_view>

// One line on standard error per event worth an operator's attention, stamped
// with the time unless standard error is the journal (JOURNAL_STREAM), which
// stamps it itself. Callers never pass a password, hash or payload byte.
void serverLog(std::string_view line);

// Outside text made safe for a log line: control and non-ASCII bytes become
// \xNN escapes, and long texts are cut.
std::string logText(std::string_view text, std::size_t limit = 80);

// Whether standard error is the stream JOURNAL_STREAM names.
bool stderrIsTheJournal();
