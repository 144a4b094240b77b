/*
 * Turns a help text into a list of topics and answers lookups over it. load decodes the bytes and
 * hands them to parse, which walks the lines once: a header opens a topic, and the lines after it
 * gather in a buffer until the next header or the end of the text closes it. One bad header or
 * repeated number fails the whole parse. The lookups scan the list in file order and return
 * pointers into it, so a result must not outlive that list.
 */
#include "dialogs/HelpFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <set>

namespace {

struct TopicHeader
{
    int context = 0;
    QString title;
    QString keywords;
};

// "@topic NUMBER | TITLE | KEYWORDS", read by hand: a regular expression
// backtracks for long on a title of thousands of blanks. Nothing, with why,
// for a header that is not one.
std::optional<TopicHeader> readHeader(QStringView line, QString* why)
{
    // The caller has already matched the word, so reading starts right behind it. "@topic 12 |
    // Intro | a; b" yields 12, "Intro" and the raw rest " a; b", which parse splits and trims.
    qsizetype at = QStringView(u"@topic").size();
    const auto skipBlanks = [&] {
        while (at < line.size() && line[at].isSpace())
            ++at;
    };
    const qsizetype afterWord = at;
    skipBlanks();
    const qsizetype digits = at;
    while (at < line.size() && line[at] >= u'0' && line[at] <= u'9')
        ++at;
    bool isNumber = false;
    const int context = line.mid(digits, at - digits).toInt(&isNumber);
    // Equal positions mean no blank came before the number, so "@topic12" is refused. The
    // conversion fails on an empty run of digits and on a number too large for an int.
    if (digits == afterWord || !isNumber) {
        *why = QStringLiteral("a topic header needs a number after @topic");
        return std::nullopt;
    }
    skipBlanks();
    if (at >= line.size() || line[at] != u'|') {
        *why = QStringLiteral("a topic header needs a \"|\" after its number");
        return std::nullopt;
    }
    ++at;
    // Without a second bar the title runs to the end of the line, and the keywords stay empty.
    const qsizetype bar = line.indexOf(u'|', at);
    TopicHeader header;
    header.context = context;
    header.title = line.mid(at, bar < 0 ? -1 : bar - at).trimmed().toString();
    if (header.title.isEmpty()) {
        *why = QStringLiteral("a topic header needs a title");
        return std::nullopt;
    }
    if (bar >= 0)
        header.keywords = line.mid(bar + 1).toString();
    return header;
}

} // namespace

std::optional<HelpFile> HelpFile::parse(const QString& text, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::optional<HelpFile>();
    };

    HelpFile file;
    std::set<int> seen;
    QStringList body;
    const auto finishTopic = [&] {
        // At the first header there is no topic to close yet.
        if (!file.m_topics.empty())
            file.m_topics.back().body = body.join(QLatin1Char('\n')).trimmed();
        body.clear();
    };
    // The pair stands first in the pattern, so a CR LF counts as one break and the line numbers in
    // errors stay right.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (!line.startsWith(QLatin1String("@topic"))) {
            if (file.m_topics.empty()) {
                if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1Char('#')))
                    return fail(QStringLiteral("line %1: text before the first topic").arg(i + 1));
                continue;
            }
            body.append(line);
            continue;
        }
        QString why;
        const std::optional<TopicHeader> header = readHeader(line, &why);
        if (!header)
            return fail(QStringLiteral("line %1: %2").arg(i + 1).arg(why));
        if (!seen.insert(header->context).second)
            return fail(QStringLiteral("line %1: topic %2 is given twice").arg(i + 1).arg(header->context));
        // Must come before the push_back below: the gathered body belongs to the topic that is
        // still last in the list.
        finishTopic();
        HelpTopic topic;
        topic.context = header->context;
        topic.title = header->title;
        for (const QString& keyword : header->keywords.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!keyword.trimmed().isEmpty())
                topic.keywords.append(keyword.trimmed());
        }
        file.m_topics.push_back(topic);
    }
    finishTopic();
    if (file.m_topics.empty())
        return fail(QStringLiteral("it holds no topics"));
    return file;
}

std::optional<HelpFile> HelpFile::load(const QString& path, QString* error)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        if (error)
            *error = source.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = source.readAll();
    // UTF-8 when it is valid UTF-8, else the host's Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return parse(text, error);
}

const HelpTopic* HelpFile::topic(int context) const
{
    for (const HelpTopic& t : m_topics) {
        if (t.context == context)
            return &t;
    }
    return nullptr;
}

std::vector<const HelpTopic*> HelpFile::search(const QString& text) const
{
    const QString wanted = text.trimmed();
    std::vector<const HelpTopic*> found;
    for (const HelpTopic& t : m_topics) {
        // A title that matches skips the keyword loop, so a topic is listed once however many of
        // its words match.
        bool matches = wanted.isEmpty() || t.title.contains(wanted, Qt::CaseInsensitive);
        for (qsizetype k = 0; !matches && k < t.keywords.size(); ++k)
            matches = t.keywords[k].contains(wanted, Qt::CaseInsensitive);
        if (matches)
            found.push_back(&t);
    }
    return found;
}

// Unlike search, an empty key finds nothing, because parse lets no empty title or keyword into the
// list.
std::vector<const HelpTopic*> HelpFile::exact(const QString& key) const
{
    const QString wanted = key.trimmed();
    std::vector<const HelpTopic*> found;
    for (const HelpTopic& t : m_topics) {
        if (t.title.compare(wanted, Qt::CaseInsensitive) == 0 || t.keywords.contains(wanted, Qt::CaseInsensitive))
            found.push_back(&t);
    }
    return found;
}
