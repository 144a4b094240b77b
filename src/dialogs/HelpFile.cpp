#include "dialogs/HelpFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <set>

std::optional<HelpFile> HelpFile::parse(const QString& text, QString* error)
{
    static const QRegularExpression header(QStringLiteral("^@topic\\s+(\\d+)\\s*\\|\\s*([^|]*?)\\s*(?:\\|(.*))?$"));
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::optional<HelpFile>();
    };

    HelpFile file;
    std::set<int> seen;
    QStringList body;
    const auto finishTopic = [&] {
        if (!file.m_topics.empty())
            file.m_topics.back().body = body.join(QLatin1Char('\n')).trimmed();
        body.clear();
    };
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
        const QRegularExpressionMatch match = header.match(line);
        bool isNumber = false;
        const int context = match.hasMatch() ? match.captured(1).toInt(&isNumber) : 0;
        if (!match.hasMatch() || !isNumber || match.captured(2).isEmpty())
            return fail(QStringLiteral("line %1: a topic header needs a number and a title").arg(i + 1));
        if (!seen.insert(context).second)
            return fail(QStringLiteral("line %1: topic %2 is given twice").arg(i + 1).arg(context));
        finishTopic();
        HelpTopic topic;
        topic.context = context;
        topic.title = match.captured(2);
        for (const QString& keyword : match.captured(3).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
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
        bool matches = wanted.isEmpty() || t.title.contains(wanted, Qt::CaseInsensitive);
        for (qsizetype k = 0; !matches && k < t.keywords.size(); ++k)
            matches = t.keywords[k].contains(wanted, Qt::CaseInsensitive);
        if (matches)
            found.push_back(&t);
    }
    return found;
}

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
