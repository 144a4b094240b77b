/*
 * Computes where everything in a message box goes, in twips, without creating a widget.
 * layOutMessageBox decodes the flags, shortens the caller's text, wraps it if it is too wide, then
 * places icon, text and button row from the measured size. All text sizes come through a
 * TextMeasurer, so the same arithmetic works with any source of widths; FontTextMeasurer takes
 * them from a font. The order matters, as each position depends on the sizes found before it.
 */
#include "dialogs/MsgBoxLayout.h"

#include "dialogs/MsgBoxFlags.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

const QRegularExpression& lineBreak()
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    return breaks;
}

struct ButtonSet
{
    std::vector<int> codes;
    double minimumWidth;
    double gap;
    bool hasCancel;
};

// The index is the button set's flag value, so the rows must stay in the order MB_OK to
// MB_RETRYCANCEL. No range check is made here: the caller has already turned anything above 5 into
// MB_OK.
const ButtonSet& buttonSet(int set)
{
    static const ButtonSet sets[] = {
        {{IDOK}, 2040, 0, false},
        {{IDOK, IDCANCEL}, 2640, 300, true},
        {{IDABORT, IDRETRY, IDIGNORE}, 3780, 270, false},
        {{IDYES, IDNO, IDCANCEL}, 3780, 270, true},
        {{IDYES, IDNO}, 2640, 300, false},
        {{IDRETRY, IDCANCEL}, 2640, 300, true},
    };
    return sets[set];
}

} // namespace

double TextMeasurer::width(const QString& text) const
{
    double widest = 0;
    for (const QString& line : text.split(lineBreak()))
        widest = std::max(widest, lineWidth(line));
    return widest;
}

double TextMeasurer::height(const QString& text) const
{
    return static_cast<double>(text.split(lineBreak()).size()) * lineHeight();
}

FontTextMeasurer::FontTextMeasurer(const QFont& font) : m_metrics(font) {}

double FontTextMeasurer::lineWidth(const QString& line) const
{
    // A pixel is 15 twips at 96 dpi. Parts of a pixel round up, so 10.2 pixels count as 11 and
    // give 165 twips.
    return std::ceil(m_metrics.horizontalAdvance(line)) * 15.0;
}

double FontTextMeasurer::lineHeight() const
{
    return std::ceil(m_metrics.height()) * 15.0;
}

void shortenMessage(QString& text)
{
    if (text.size() <= 255)
        return;
    // A space early on suggests prose that can be wrapped, which may keep 1024 characters. A text
    // of 300 characters thus stays whole with such a space and is cut to 255 without one.
    if (text.left(255).contains(QLatin1Char(' ')))
        text.truncate(1024);
    else
        text.truncate(255);
}

QStringList wrapParagraph(const QString& paragraph, double limit, const TextMeasurer& measurer)
{
    QStringList lines;
    QString rest = paragraph;
    while (measurer.lineWidth(rest) > limit) {
        // The longest leading piece that fits; widths grow with length, so halve the range.
        qsizetype low = 0;
        qsizetype high = rest.size();
        while (low < high) {
            // The middle is rounded up because low moves to mid itself. With low 3 and high 4,
            // rounding down would give 3 again and the loop would never end.
            const qsizetype mid = (low + high + 1) / 2;
            if (measurer.lineWidth(rest.left(mid)) <= limit)
                low = mid;
            else
                high = mid - 1;
        }
        // A single character wider than the limit still makes progress.
        const qsizetype fits = std::max<qsizetype>(low, 1);
        // If nine characters of "one two three" fit, the piece is "one two t" and its last space
        // is at 7: the line becomes "one two" and "three" is left. With no space after the first
        // character, the piece is cut where it stops fitting.
        const qsizetype space = rest.left(fits).lastIndexOf(QLatin1Char(' '));
        qsizetype next;
        if (space > 0) {
            // Blanks before the break would only widen the line.
            qsizetype end = space;
            while (end > 0 && rest.at(end - 1) == QLatin1Char(' '))
                --end;
            lines.append(rest.left(end));
            next = space + 1;
        } else {
            lines.append(rest.left(fits));
            next = fits;
        }
        rest = rest.mid(next);
        qsizetype blanks = 0;
        while (blanks < rest.size() && rest.at(blanks) == QLatin1Char(' '))
            ++blanks;
        rest.remove(0, blanks);
    }
    // An empty paragraph still gives one empty line, so blank lines in the message survive. A rest
    // used up by dropping blanks adds none.
    if (!rest.isEmpty() || lines.isEmpty())
        lines.append(rest);
    return lines;
}

MsgBoxLayout layOutMessageBox(QString& text, int flags, const TextMeasurer& measurer, const MsgBoxEnvironment& env)
{
    MsgBoxLayout layout;

    // Unsupported button sets get an OK button rather than a box that cannot be answered.
    layout.buttonSet = (flags & MB_TYPEMASK) <= MB_RETRYCANCEL ? (flags & MB_TYPEMASK) : MB_OK;
    const int iconStyle = flags & MB_ICONMASK;
    // The index is the flag divided by 16, so MB_ICONEXCLAMATION, 48, gives 3. Other values under
    // the mask, such as 80, show no icon and therefore make no sound.
    layout.iconIndex = (iconStyle == MB_ICONSTOP || iconStyle == MB_ICONQUESTION || iconStyle == MB_ICONEXCLAMATION ||
                        iconStyle == MB_ICONINFORMATION)
                           ? iconStyle / 16
                           : 0;
    if (!(flags & MB_NOSOUND) && layout.iconIndex != 0)
        layout.sound = iconStyle == MB_ICONINFORMATION ? 0 : iconStyle;
    const int defaultPosition = (flags & MB_DEFBUTTON3) ? 3 : (flags & MB_DEFBUTTON2) ? 2 : 1;

    const ButtonSet& set = buttonSet(layout.buttonSet);
    layout.hasCancel = set.hasCancel;
    const double buttonCount = static_cast<double>(set.codes.size());
    const double rowWidth = buttonCount * MsgButtonWidth + (buttonCount - 1) * set.gap;
    double minimumWidth = set.minimumWidth;

    const bool hasIcon = layout.iconIndex != 0;
    double textLeft = 240;
    if (hasIcon) {
        textLeft = 240 + 360 + env.iconWidth;
        minimumWidth += env.iconWidth + 240;
    }

    shortenMessage(text);

    const double textWidth = measurer.width(text);
    const double margins = hasIcon ? 2 * 360 + env.iconWidth + 360 : 2 * 240;
    const bool hasSpace = text.contains(QLatin1Char(' '));
    // Here oneLine means that nothing needs wrapping; the text may still hold line breaks of its
    // own. A text without spaces may exceed the wrap width as long as it fits the screen, since
    // wrapping would cut through it.
    layout.oneLine = textWidth <= MsgWrapWidth || (!hasSpace && textWidth + margins <= env.screenWidth);
    if (layout.oneLine) {
        layout.shownText = text;
    } else {
        const double limit = hasSpace ? MsgWrapWidth : env.screenWidth - margins;
        QStringList lines;
        for (const QString& paragraph : text.split(lineBreak()))
            lines += wrapParagraph(paragraph, limit, measurer);
        layout.shownText = lines.join(QStringLiteral("\r\n"));
    }
    const double shownWidth = measurer.width(layout.shownText);
    const double shownHeight = measurer.height(layout.shownText);

    layout.width = env.borderWidth + textLeft + shownWidth + (hasIcon ? 360 : 240);
    if (layout.oneLine)
        layout.width = std::max(layout.width, minimumWidth);

    double textTop = 240;
    double rowTop;
    if (hasIcon) {
        double iconTop = 240;
        // The smaller of icon and text is centred on the larger. With an icon 480 high, a text of
        // 240 starts at 360 and the row at 840; a text of 960 moves the icon to 480 and the row to
        // 1320.
        if (shownHeight > env.iconHeight)
            iconTop = textTop + (shownHeight - env.iconHeight) / 2;
        else
            textTop = iconTop + (env.iconHeight - shownHeight) / 2;
        layout.iconRect = QRectF(285, iconTop, env.iconWidth, env.iconHeight);
        rowTop = std::max(textTop + shownHeight, iconTop + env.iconHeight) + 120;
    } else {
        rowTop = textTop + shownHeight + 120;
    }
    layout.textRect = QRectF(textLeft, textTop, shownWidth, shownHeight);

    const double innerWidth = layout.width - env.borderWidth;
    double left = (innerWidth - rowWidth) / 2;
    for (int code : set.codes) {
        layout.buttons.push_back({code, QRectF(left, rowTop, MsgButtonWidth, MsgButtonHeight)});
        left += MsgButtonWidth + set.gap;
    }
    // A default position beyond the set, such as the third of two buttons, leaves defaultButton at
    // its initial value.
    if (defaultPosition <= static_cast<int>(set.codes.size()))
        layout.defaultButton = defaultPosition - 1;

    layout.height = env.borderHeight + rowTop + MsgButtonHeight + 120;
    layout.systemMenuMode = set.hasCancel ? 1 : 0;
    return layout;
}
