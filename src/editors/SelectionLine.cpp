/*
 * Builds the text and tooltip of one row in a menu page's selection list; the tooltip is derived
 * from the row's finished text, so the text must be set first.
 */
#include "editors/SelectionLine.h"

#include "host/HostText.h"

#include <QListWidgetItem>

#include <string>

QString SelectionLine(char mode, int position, const SelectionRecord& selection)
{
    std::string line = " " + std::to_string(position + 1) + "\t";
    if (mode != 'C') {
        line += selection.selchr;
        line += '\t';
    }
    // Appends the full array by size, then cuts at the NUL, so a description without one is kept
    // whole.
    line.append(selection.shortd.data(), selection.shortd.size());
    if (const auto nul = line.find('\0'); nul != std::string::npos)
        line.resize(nul);
    return fromHost(line);
}

void SetSelectionLineTip(QListWidgetItem* line)
{
    QString text = line->text();
    text.replace(QLatin1Char('\t'), QStringLiteral("  "));
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    line->setToolTip(text);
}
