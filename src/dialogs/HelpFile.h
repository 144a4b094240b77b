#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Our help file: plain text in Latin-1 or UTF-8. Each topic starts with a header
// line
//     @topic NUMBER | TITLE | KEYWORD; KEYWORD; ...
// (the keywords are optional) and its body follows in Markdown. A link to
// another topic is written [text](topic:NUMBER). Lines before the first header
// that start with '#' are comments.
struct HelpTopic
{
    int context = 0;
    QString title;
    QStringList keywords;
    QString body;
};

class HelpFile
{
public:
    // Parses a help text; on failure returns nothing and says why in error.
    static std::optional<HelpFile> parse(const QString& text, QString* error);
    static std::optional<HelpFile> load(const QString& path, QString* error);

    const std::vector<HelpTopic>& topics() const { return m_topics; }
    const HelpTopic* topic(int context) const;

    // Topics whose title or a keyword contains text, letter case ignored, in file
    // order; all topics for an empty text.
    std::vector<const HelpTopic*> search(const QString& text) const;
    // Topics with a keyword or title equal to key, letter case ignored.
    std::vector<const HelpTopic*> exact(const QString& key) const;

private:
    std::vector<HelpTopic> m_topics;
};
