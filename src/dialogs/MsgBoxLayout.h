#pragma once

#include <QFontMetricsF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

// The message box's layout, worked out in twips apart from any window so that it
// can be checked with any text measurer.

// Measures message text in twips. A text with line breaks is as wide as its
// widest line and as high as all its lines.
class TextMeasurer
{
public:
    virtual ~TextMeasurer() = default;
    virtual double lineWidth(const QString& line) const = 0; // one line, no breaks
    virtual double lineHeight() const = 0;

    double width(const QString& text) const;
    double height(const QString& text) const;
};

// Measures with a real font (whole pixels, 15 twips each).
class FontTextMeasurer : public TextMeasurer
{
public:
    explicit FontTextMeasurer(const QFont& font);
    double lineWidth(const QString& line) const override;
    double lineHeight() const override;

private:
    QFontMetricsF m_metrics;
};

struct MsgBoxEnvironment
{
    double screenWidth = 0;  // twips
    double borderWidth = 0;  // outer minus inner, twips
    double borderHeight = 0; // outer minus inner, twips
    double iconWidth = 480;  // 32 pixels
    double iconHeight = 480;
};

struct MsgBoxButton
{
    int code = 0; // the result it stores: IDOK to IDNO
    QRectF rect;  // twips, inside the dialog
};

struct MsgBoxLayout
{
    int buttonSet = 0;
    int iconIndex = 0; // 0 none, 1 stop, 2 question, 3 exclamation, 4 information
    int sound = -1;    // the message beep type, or -1 for silence
    bool hasCancel = false;
    bool oneLine = true;               // not wrapped
    QString shownText;                 // what is drawn; wrapped lines end with CR LF
    QRectF textRect;                   // twips
    QRectF iconRect;                   // twips; empty without an icon
    std::vector<MsgBoxButton> buttons; // left to right
    int defaultButton = 0;             // index into buttons
    double width = 0;                  // outer size, twips
    double height = 0;
    int systemMenuMode = 0;
};

inline constexpr double MsgWrapWidth = 6900;
inline constexpr double MsgButtonWidth = 900;
inline constexpr double MsgButtonHeight = 420;

// Cuts a text over 255 characters: to 1024 when its first 255 hold a space, else to 255.
void shortenMessage(QString& text);

// Breaks one paragraph (no line breaks) into lines no wider than limit, at the last
// space that fits, or inside a word that is wider than the limit by itself.
QStringList wrapParagraph(const QString& paragraph, double limit, const TextMeasurer& measurer);

// The whole layout for a call with these flags; shortens text in place.
MsgBoxLayout layOutMessageBox(QString& text, int flags, const TextMeasurer& measurer, const MsgBoxEnvironment& env);
