#include "agent/AgentImpl.h"
#include "agent/IconFile.h"
#include "agent/Names.h"
#include "agent/TreeFile.h"
#include "records/FieldText.h"
#include "records/OleDate.h"

#include <ctime>

namespace agent {

namespace {
constexpr int IconBatchSize = 64;
constexpr std::size_t MaxSettingKey = 64;
constexpr std::size_t MaxDirectoryText = 260;

void requireKey(std::string_view key)
{
    if (key.empty() || key.size() > MaxSettingKey || !isPrintableLatin1(key))
        throw Refusal{"Invalid settings key"};
}
} // namespace

bool Agent::Impl::buildTree(const Command& c, const TreeSink& sink)
{
    const char view = c.hasArgs && c.args.size() == 1 ? viewLetter(c.args[0]) : 0;
    if (!view)
        throw Refusal{"Unknown view"};
    TreeBuilder builder;
    {
        // One snapshot for both reads, so a tree never mixes two states.
        sql::Transaction t(store.db(), sql::Transaction::Read);
        store.eachPage(view, [&builder](std::int64_t id, std::string_view name, std::int16_t flags) {
            builder.addPage(id, name, flags);
        });
        store.eachLink([&builder](std::int64_t pageId, std::int64_t destId) { builder.addLink(pageId, destId); });
        t.commit();
    }
    return builder.write(sink);
}

std::vector<std::string> Agent::Impl::listApplications(const Command& c, const Request&)
{
    if (!c.hasArgs || c.args != "000")
        throw Refusal{"Unexpected arguments"};
    return store.applications(c.verb);
}

std::string Agent::Impl::iconBatch(Session& session, const Command& c, bool start)
{
    requireNoArgs(c);
    if (start)
        session.iconCursor.clear();
    const auto names = store.iconNamesAfter(session.iconCursor, IconBatchSize + 1);
    if (names.empty())
        return {};
    const bool more = names.size() > static_cast<std::size_t>(IconBatchSize);
    const std::size_t count = more ? static_cast<std::size_t>(IconBatchSize) : names.size();
    // The editor reads a batch that ends in TAB as one of several and one that
    // ends in "!" as the last.
    std::string batch;
    for (std::size_t i = 0; i < count; ++i) {
        batch += names[i];
        batch += (i + 1 == count && !more) ? '!' : '\t';
    }
    session.iconCursor = names[count - 1];
    return batch;
}

std::string Agent::Impl::iconTime(const Command& c, const Request& r)
{
    if (r.length != static_cast<int>(IconTimeRecord::Size))
        throw Refusal{"Wrong buffer size"};
    const auto name = c.hasArgs ? normalizeIconName(c.args) : std::nullopt;
    if (!name)
        throw Refusal{"Invalid icon name"};
    const auto icon = store.icon(*name);
    if (!icon)
        throw Refusal{"No such icon"};
    IconTimeRecord record;
    record.date = OleDateFromUnixSeconds(icon->stamp);
    return record.toBytes();
}

Reply Agent::Impl::getIcon(const Command& c)
{
    const auto name = c.hasArgs ? normalizeIconName(c.args) : std::nullopt;
    if (!name)
        throw Refusal{"Invalid icon name"};
    const auto icon = store.icon(*name);
    if (!icon)
        throw Refusal{"No such icon"};
    Reply reply;
    reply.ok = true;
    reply.fileBytes = icon->content;
    reply.fileTime = icon->stamp;
    return reply;
}

std::string Agent::Impl::uploadIcon(const Request& r)
{
    const auto name = normalizeIconName(r.uploadName);
    if (!name)
        throw Refusal{"Invalid icon file name (1 to 8 of A-Z 0-9 - _, then .ICO)"};
    if (const std::string problem = iconFileProblem(r.payload); !problem.empty())
        throw Refusal{problem};
    return write([&] {
        store.putIcon(*name, r.payload, static_cast<std::int64_t>(std::time(nullptr)));
        return std::string("Icon uploaded");
    });
}

Reply Agent::Impl::placementSetting(const Session& session, std::string_view typedKey, const Request& r)
{
    // The editor may send a key from a blank-filled record field.
    const std::string_view key = TrimRight(typedKey);
    requireKey(key);
    constexpr int size = static_cast<int>(WindowPlacementRecord::Size);
    if (r.channel == Channel::Record) {
        if (r.length != size)
            throw Refusal{"Wrong buffer size"};
        const auto value = store.userSetting(session.user, 'R', std::string(key));
        if (!value || value->size() != WindowPlacementRecord::Size)
            throw Refusal{"No such setting"};
        Reply reply;
        reply.ok = true;
        reply.record = *value;
        return reply;
    }
    if (r.channel != Channel::Text)
        throw Refusal{"Command not available this way"};
    requirePayload(r, size);
    Reply reply;
    reply.text = write([&] {
        store.putUserSetting(session.user, 'R', std::string(key), r.payload);
        return std::string("Stored");
    });
    return reply;
}

Reply Agent::Impl::fileDialogSetting(const Session& session, std::string_view typedKey, const Request& r)
{
    const std::string_view key = TrimRight(typedKey);
    if (r.channel != Channel::Text)
        throw Refusal{"Command not available this way"};
    Reply reply;
    if (r.length == 0) {
        // Whatever this returns is taken as a directory, so no refusal text.
        if (key.empty() || key.size() > MaxSettingKey || !isPrintableLatin1(key))
            return reply;
        reply.text = store.userSetting(session.user, 'I', std::string(key)).value_or(std::string());
        return reply;
    }
    requireKey(key);
    const std::string directory = payloadText(r);
    if (directory.size() > MaxDirectoryText || !isPrintableLatin1(directory))
        throw Refusal{"Invalid directory text"};
    reply.text = write([&] {
        store.putUserSetting(session.user, 'I', std::string(key), directory);
        return std::string("Stored");
    });
    return reply;
}

} // namespace agent
