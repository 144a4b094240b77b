/*
 * Checks the geometry, buttons, sound and text breaking of message boxes without showing any
 * window. layOutMessageBox gets the text, the flags, a text measurer and the screen's size, and
 * returns a layout whose numbers the tests compare. With FixedMeasurer a width is simply
 * characters times a constant, so expected values can be written as sums of margins, text and
 * icon. The text is passed as a modifiable string and may come back shortened. One test at the end
 * measures a real font instead.
 */
#include "dialogs/MsgBoxLayout.h"
#include "dialogs/MsgBoxFlags.h"
#include "ui/DesignFont.h"

#include <gtest/gtest.h>

namespace {

// Every character the same width, so layouts can be worked out by hand.
class FixedMeasurer : public TextMeasurer
{
public:
    explicit FixedMeasurer(double charWidth, double lineHeight = 195) : m_char(charWidth), m_line(lineHeight) {}
    // At 100 per character, the 16 characters of "Created page ok." are 1600 wide.
    double lineWidth(const QString& line) const override { return static_cast<double>(line.size()) * m_char; }
    double lineHeight() const override { return m_line; }

private:
    double m_char;
    double m_line;
};

// Sets the screen width alone; the other fields of the environment keep their defaults.
MsgBoxEnvironment screen(double width = 12000)
{
    MsgBoxEnvironment env;
    env.screenWidth = width;
    return env;
}

// Reduces the buttons to their codes, in the order of the row, so that a whole set can be compared
// at once.
std::vector<int> codes(const MsgBoxLayout& layout)
{
    std::vector<int> result;
    for (const auto& b : layout.buttons)
        result.push_back(b.code);
    return result;
}

TEST(MsgBoxLayout, ShortInformationTextTakesTheMinimumWidthAndCentresItsOkButton)
{
    QString text = QStringLiteral("Created page ok.");
    const MsgBoxLayout layout = layOutMessageBox(text, MB_ICONINFORMATION, FixedMeasurer(10), screen());

    EXPECT_TRUE(layout.oneLine);
    EXPECT_EQ(layout.iconIndex, 4);
    // Not the same as silence, which the layouts below report as -1.
    EXPECT_EQ(layout.sound, 0);
    EXPECT_EQ(layout.iconRect, QRectF(285, 240, 480, 480));
    EXPECT_DOUBLE_EQ(layout.textRect.left(), 1080);
    EXPECT_DOUBLE_EQ(layout.textRect.top(), 240 + (480 - 195) / 2.0); // centred on the icon
    // The minimum decides here: the text is 160 wide and would need 1080 + 160 + 360 = 1600, less
    // than the 2040 of a one-button box plus 720 for the icon, 2760.
    EXPECT_DOUBLE_EQ(layout.width, 2040 + 480 + 240);
    ASSERT_EQ(codes(layout), std::vector<int>{1});
    EXPECT_DOUBLE_EQ(layout.buttons[0].rect.left(), (2760 - 900) / 2.0);
    EXPECT_DOUBLE_EQ(layout.buttons[0].rect.top(), 240 + 480 + 120);
    // The button starts at 840, is 420 high and has 120 below it, 1380 in all.
    EXPECT_DOUBLE_EQ(layout.height, 840 + 420 + 120);
    EXPECT_EQ(layout.systemMenuMode, 0);
}

TEST(MsgBoxLayout, WiderTextSetsTheWidthFromItsMargins)
{
    QString text = QStringLiteral("Created page ok.");
    const MsgBoxLayout layout = layOutMessageBox(text, MB_ICONINFORMATION, FixedMeasurer(100), screen());
    // Now the text needs 3040, more than the minimum of 2760, so it sets the width.
    EXPECT_DOUBLE_EQ(layout.width, 1080 + 1600 + 360);

    const MsgBoxLayout plain = layOutMessageBox(text, MB_OK, FixedMeasurer(100), screen());
    EXPECT_TRUE(plain.iconRect.isEmpty());
    EXPECT_EQ(plain.sound, -1);
    EXPECT_DOUBLE_EQ(plain.textRect.left(), 240);
    EXPECT_DOUBLE_EQ(plain.textRect.top(), 240);
    // Without an icon the text has 240 on both sides. The sum of 2080 is just above the one-button
    // minimum of 2040.
    EXPECT_DOUBLE_EQ(plain.width, 240 + 1600 + 240);
    EXPECT_DOUBLE_EQ(plain.buttons[0].rect.top(), 240 + 195 + 120);
}

// One combination of flags and the layout it must give. The gap is 0 where there is a single
// button, and a sound of -1 means silence. minimumWidth is compared with the actual width, which
// works because the one-character text is too narrow to decide it.
struct ButtonCase
{
    const char* what;
    int flags;
    std::vector<int> codes;
    int defaultCode;
    double gap;
    double minimumWidth;
    int sound;
    int systemMenuMode;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ButtonCase. Failures then show the case's name and flags.
void PrintTo(const ButtonCase& c, std::ostream* os)
{
    *os << c.what << " (flags " << c.flags << ")";
}

class MsgBoxButtons : public ::testing::TestWithParam<ButtonCase>
{
};

TEST_P(MsgBoxButtons, SetsDefaultsGapsAndSounds)
{
    const ButtonCase& c = GetParam();
    QString text = QStringLiteral("x");
    const MsgBoxLayout layout = layOutMessageBox(text, c.flags, FixedMeasurer(10), screen());
    ASSERT_EQ(codes(layout), c.codes);
    // defaultButton is an index into the row, so the comparison goes through the code of the
    // button it points at.
    EXPECT_EQ(layout.buttons[static_cast<std::size_t>(layout.defaultButton)].code, c.defaultCode);
    EXPECT_EQ(layout.sound, c.sound);
    EXPECT_EQ(layout.systemMenuMode, c.systemMenuMode);
    EXPECT_DOUBLE_EQ(layout.width, c.minimumWidth);
    for (std::size_t i = 1; i < layout.buttons.size(); ++i)
        EXPECT_DOUBLE_EQ(layout.buttons[i].rect.left() - layout.buttons[i - 1].rect.right(), c.gap);
    // The row is centred.
    const double right = layout.width - layout.buttons.back().rect.right();
    EXPECT_DOUBLE_EQ(layout.buttons.front().rect.left(), right);
}

// The widths follow the number of buttons: 2040 for one, 2640 for two, 3780 for three, plus 720
// with an icon. Rows with a Cancel button expect system menu mode 1, the others 0. A default
// button the set does not have falls back to the first. The names become part of the test names,
// so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sets, MsgBoxButtons,
    ::testing::Values(
        ButtonCase{"Ok", MB_OK, {IDOK}, IDOK, 0, 2040, -1, 0},
        ButtonCase{"OkCancelSecondDefault", MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, 300, 2640, -1, 1},
        ButtonCase{"IgnoreByRequest",
                   MB_ABORTRETRYIGNORE | MB_DEFBUTTON3,
                   {IDABORT, IDRETRY, IDIGNORE},
                   IDIGNORE,
                   270,
                   3780,
                   -1,
                   0},
        ButtonCase{"YesNoCancelQuestion",
                   MB_YESNOCANCEL | MB_ICONQUESTION,
                   {IDYES, IDNO, IDCANCEL},
                   IDYES,
                   270,
                   3780 + 720,
                   MB_ICONQUESTION,
                   1},
        ButtonCase{"NoByRequest",
                   MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
                   {IDYES, IDNO},
                   IDNO,
                   300,
                   2640 + 720,
                   MB_ICONEXCLAMATION,
                   0},
        ButtonCase{"NoThirdButtonTakesTheFirst", MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, IDYES, 300, 2640, -1, 0},
        ButtonCase{"NoSecondButtonTakesTheFirst", MB_OK | MB_DEFBUTTON2, {IDOK}, IDOK, 0, 2040, -1, 0},
        ButtonCase{"StopSilenced",
                   MB_RETRYCANCEL | MB_ICONSTOP | MB_NOSOUND,
                   {IDRETRY, IDCANCEL},
                   IDRETRY,
                   300,
                   2640 + 720,
                   -1,
                   1},
        ButtonCase{"UnknownSetShowsOk", 9, {IDOK}, IDOK, 0, 2040, -1, 0}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.what); });

// The two icon flags combined make a value that is neither style.
TEST(MsgBoxLayout, UnknownIconStyleShowsNoIconAndStaysSilent)
{
    QString text = QStringLiteral("x");
    const MsgBoxLayout layout = layOutMessageBox(text, MB_ICONINFORMATION | MB_ICONSTOP, FixedMeasurer(10), screen());
    EXPECT_EQ(layout.iconIndex, 0);
    EXPECT_EQ(layout.sound, -1);
}

TEST(MsgBoxLayout, ShortensLongTexts)
{
    QString noSpace = QString(300, QLatin1Char('a'));
    shortenMessage(noSpace);
    EXPECT_EQ(noSpace.size(), 255);

    // The first space is at index 260, past the 255 characters that are kept, so this text of 262
    // is cut like one without any space.
    QString spaceAfter255 = QString(260, QLatin1Char('a')) + QStringLiteral(" b");
    shortenMessage(spaceAfter255);
    EXPECT_EQ(spaceAfter255.size(), 255);

    // Spaces come early here, so the longer limit of 1024 applies instead of 255.
    QString sentence;
    while (sentence.size() < 2000)
        sentence += QStringLiteral("word ");
    shortenMessage(sentence);
    EXPECT_EQ(sentence.size(), 1024);

    QString mid = QStringLiteral("a b") + QString(500, QLatin1Char('c'));
    shortenMessage(mid);
    EXPECT_EQ(mid.size(), 503); // under 1024 stays whole

    // Exactly at the limit: nothing is cut.
    QString exact = QString(255, QLatin1Char('a'));
    shortenMessage(exact);
    EXPECT_EQ(exact.size(), 255);
}

TEST(MsgBoxLayout, WrapsAtTheLastSpaceThatFitsAndBreaksLongWords)
{
    const FixedMeasurer m(100);
    // Nine characters fit. The first nine are "aaaa bbbb", whose last space is at index 4, so the
    // line ends there although both words would fit; the remaining "bbbb cccc" is nine characters
    // and stays whole.
    EXPECT_EQ(wrapParagraph(QStringLiteral("aaaa bbbb cccc"), 900, m),
              (QStringList{QStringLiteral("aaaa"), QStringLiteral("bbbb cccc")}));
    // Five characters fit and the first ten hold no space, so the word is broken twice; "kl mn"
    // then fits as it is.
    EXPECT_EQ(wrapParagraph(QStringLiteral("abcdefghijkl mn"), 500, m),
              (QStringList{QStringLiteral("abcde"), QStringLiteral("fghij"), QStringLiteral("kl mn")}));
    // The whole run of spaces at the break disappears, leaving none at the end of one line or the
    // start of the next.
    EXPECT_EQ(wrapParagraph(QStringLiteral("aaaa     bbbb"), 600, m),
              (QStringList{QStringLiteral("aaaa"), QStringLiteral("bbbb")}));
    // A character wider than the limit still goes on a line of its own.
    EXPECT_EQ(wrapParagraph(QStringLiteral("abc"), 50, m),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(MsgBoxLayout, LongSentenceIsCutAndWrappedWithinTheTextArea)
{
    QString text;
    for (int i = 0; text.size() < 2000; ++i)
        text += QStringLiteral("word%1 ").arg(i % 10);
    const FixedMeasurer m(100);
    const MsgBoxLayout layout = layOutMessageBox(text, MB_ICONEXCLAMATION, m, screen());

    // The caller's own string was shortened by the call, so the later comparison is with the text
    // as cut.
    EXPECT_EQ(text.size(), 1024);
    EXPECT_FALSE(layout.oneLine);
    const QStringList lines = layout.shownText.split(QStringLiteral("\r\n"));
    ASSERT_GT(lines.size(), 10);
    for (const QString& line : lines) {
        EXPECT_LE(m.lineWidth(line), MsgWrapWidth);
        EXPECT_FALSE(line.startsWith(QLatin1Char(' ')));
    }
    // Each break replaces exactly one space of the source, so joining the lines with spaces must
    // give the text back with no word lost or doubled.
    EXPECT_EQ(lines.join(QLatin1Char(' ')), text.trimmed());
    EXPECT_DOUBLE_EQ(layout.textRect.height(), lines.size() * 195.0);
    // Taller than the icon: the text starts at 240 and the icon is centred on it.
    EXPECT_DOUBLE_EQ(layout.textRect.top(), 240);
    EXPECT_DOUBLE_EQ(layout.iconRect.center().y(), layout.textRect.center().y());
    EXPECT_DOUBLE_EQ(layout.buttons[0].rect.top(), layout.textRect.bottom() + 120);
    EXPECT_DOUBLE_EQ(layout.width, 1080 + layout.textRect.width() + 360);
}

TEST(MsgBoxLayout, TextWithoutSpacesStaysOnOneLineWhileItFitsTheScreen)
{
    QString text = QString(80, QLatin1Char('W')); // 8000 twips, wider than the wrap width
    const MsgBoxLayout fits = layOutMessageBox(text, MB_OK, FixedMeasurer(100), screen(12000));
    EXPECT_TRUE(fits.oneLine);
    EXPECT_DOUBLE_EQ(fits.width, 240 + 8000 + 240);

    // The box would need 240 + 8000 + 240 = 8480, more than this screen, so even a text without
    // spaces has to be broken.
    const MsgBoxLayout narrow = layOutMessageBox(text, MB_OK, FixedMeasurer(100), screen(8000));
    EXPECT_FALSE(narrow.oneLine);
    // Wrapped at the screen less the margins, 7520 twips: 75 characters a line.
    EXPECT_EQ(narrow.shownText, QString(75, QLatin1Char('W')) + QStringLiteral("\r\n") + QString(5, QLatin1Char('W')));
}

TEST(MsgBoxLayout, KeepsTheCallersLineBreaks)
{
    QString text = QStringLiteral("C:\\DATA\\X.TXT\r\nPath does not exist.\r\n\r\nPlease verify.");
    const MsgBoxLayout layout = layOutMessageBox(text, MB_ICONEXCLAMATION, FixedMeasurer(100), screen());
    // Breaks that the caller wrote do not clear oneLine; it tells that no wrapping was needed.
    EXPECT_TRUE(layout.oneLine);
    // The empty line between the paragraphs takes its full height too.
    EXPECT_DOUBLE_EQ(layout.textRect.height(), 4 * 195.0);
    EXPECT_DOUBLE_EQ(layout.textRect.width(), 2000); // the widest line

    // The first paragraph has a space and is 8200 wide, so it is wrapped, while the second must
    // keep a line of its own and not be joined to the remainder of the first.
    QString paragraphs = QString(80, QLatin1Char('a')) + QStringLiteral(" b\r\nshort");
    const MsgBoxLayout wrapped = layOutMessageBox(paragraphs, 0, FixedMeasurer(100), screen());
    EXPECT_EQ(wrapped.shownText.split(QStringLiteral("\r\n")).last(), QStringLiteral("short"));
}

// Real widths depend on the fonts of the machine, so this checks plausible ranges and relations
// instead of exact numbers.
TEST(FontTextMeasurer, MeasuresRealTextSensibly)
{
    const FontTextMeasurer m(designFont(9.75, true));
    const double shortWidth = m.width(QStringLiteral("Created page ok."));
    EXPECT_GT(shortWidth, 600);
    EXPECT_LT(shortWidth, MsgWrapWidth);
    EXPECT_GT(m.width(QStringLiteral("Created page ok. Created page ok.")), shortWidth);
    EXPECT_GT(m.lineHeight(), 150);
    EXPECT_LT(m.lineHeight(), 400);
    EXPECT_DOUBLE_EQ(m.height(QStringLiteral("a\r\nb")), 2 * m.lineHeight());
}

} // namespace
