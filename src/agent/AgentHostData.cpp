/*
 * Answers the editor's requests for things around the menu pages: tree files, application lists,
 * icons and two kinds of per-user settings. The static handlers only read and take their store or
 * tree files as a parameter, so they can run on a read connection. Icon batches move a cursor in
 * the session, and whatever is stored goes through write(). Settings are kept apart by a letter,
 * 'R' for window placements and 'I' for directories. Bad input ends in a Refusal, except when a
 * directory is read.
 */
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
    // Callers trim the key first, so one made only of blanks arrives empty and is refused.
    if (key.empty() || key.size() > MaxSettingKey || !isPrintableLatin1(key))
        throw Refusal{"Invalid settings key"};
}
} // namespace

Reply Agent::Impl::buildTree(TreeFiles& trees, const Command& c, const Request& r)
{
    // The argument must be exactly one character; a longer or missing one becomes 0 and is refused
    // like an unknown letter.
    const char view = c.hasArgs && c.args.size() == 1 ? viewLetter(c.args[0]) : 0;
    if (!view)
        throw Refusal{"Unknown view"};
    Reply reply;
    reply.fileTime = static_cast<std::int64_t>(std::time(nullptr));
    // With no kept files and a sink to write to, the tree goes straight out and is never held here
    // as one string.
    if (!trees.keeps() && r.fileSink) {
        reply.ok = trees.write(view, r.fileSink);
        return reply;
    }
    // Holding the shared pointer keeps the bytes alive through the loop below, whose string_view
    // only borrows them.
    const std::shared_ptr<const std::string> file = trees.file(view);
    if (!r.fileSink) {
        reply.ok = true;
        reply.fileBytes = *file;
        return reply;
    }
    constexpr std::size_t PartSize = 256 * 1024;
    const std::string_view bytes(*file);
    // A file of 600 KiB goes out as parts of 256, 256 and 88 KiB, since substr cuts the last one
    // short. A sink that returns false ends the transfer before ok is set; an empty file never
    // calls the sink and still succeeds.
    for (std::size_t at = 0; at < bytes.size(); at += PartSize) {
        if (!r.fileSink(bytes.substr(at, PartSize)))
            return reply;
    }
    reply.ok = true;
    return reply;
}

std::vector<std::string> Agent::Impl::listApplications(MenuStore& store, const Command& c, const Request&)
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
    // One name more than a batch holds is asked for, only to learn whether another batch follows.
    // With 65 names left, 64 go out, each followed by TAB, and the next call sends the last one
    // with "!"; with exactly 64 left, the 64th already gets the "!".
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
    // The cursor is the last name sent, not the extra one read, so that the extra name opens the
    // next batch.
    session.iconCursor = names[count - 1];
    return batch;
}

std::string Agent::Impl::iconTime(MenuStore& store, const Command& c, const Request& r)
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
    // The store keeps the stamp in Unix seconds, while the record carries an OLE date.
    record.date = OleDateFromUnixSeconds(icon->stamp);
    return record.toBytes();
}

Reply Agent::Impl::getIcon(MenuStore& store, const Command& c)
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
    // An empty text means that nothing is wrong with the file. Checking before write() lets a bad
    // file be refused without opening a transaction.
    if (const std::string problem = iconFileProblem(r.payload); !problem.empty())
        throw Refusal{problem};
    return write([&] {
        // The time of the upload becomes the icon's stamp, which iconTime and getIcon report
        // later. No notes are set, so write() does not count this as a menu change and calls no
        // listener.
        store.putIcon(*name, r.payload, static_cast<std::int64_t>(std::time(nullptr)));
        return std::string("Icon uploaded");
    });
}

Reply Agent::Impl::placementSetting(const Session& session, std::string_view typedKey, const Request& r)
{
    // The editor may send a key from a blank-filled record field.
    if (r.channel == Channel::Record)
        return readPlacement(store, session.user, typedKey, r);
    const std::string_view key = TrimRight(typedKey);
    requireKey(key);
    constexpr int size = static_cast<int>(WindowPlacementRecord::Size);
    if (r.channel != Channel::Text)
        throw Refusal{"Command not available this way"};
    // The size demanded here is the one readPlacement insists on when it gives the value back.
    requirePayload(r, size);
    Reply reply;
    reply.text = write([&] {
        store.putUserSetting(session.user, 'R', std::string(key), r.payload);
        return std::string("Stored");
    });
    return reply;
}

Reply Agent::Impl::readPlacement(MenuStore& store, const std::string& user, std::string_view typedKey, const Request& r)
{
    const std::string_view key = TrimRight(typedKey);
    requireKey(key);
    if (r.length != static_cast<int>(WindowPlacementRecord::Size))
        throw Refusal{"Wrong buffer size"};
    const auto value = store.userSetting(user, 'R', std::string(key));
    // A stored value of any other size counts as missing, because the caller's buffer has exactly
    // the record's size.
    if (!value || value->size() != WindowPlacementRecord::Size)
        throw Refusal{"No such setting"};
    Reply reply;
    reply.ok = true;
    reply.record = *value;
    return reply;
}

Reply Agent::Impl::readDirectory(MenuStore& store, const std::string& user, std::string_view typedKey)
{
    const std::string_view key = TrimRight(typedKey);
    Reply reply;
    // Whatever this returns is taken as a directory, so no refusal text.
    if (key.empty() || key.size() > MaxSettingKey || !isPrintableLatin1(key))
        return reply;
    // A setting that was never stored gives the same empty text as an invalid key.
    reply.text = store.userSetting(user, 'I', std::string(key)).value_or(std::string());
    return reply;
}

Reply Agent::Impl::fileDialogSetting(const Session& session, std::string_view typedKey, const Request& r)
{
    if (r.channel != Channel::Text)
        throw Refusal{"Command not available this way"};
    // The length alone tells the two uses apart: 0 reads the directory, anything else stores the
    // payload as the new one.
    if (r.length == 0)
        return readDirectory(store, session.user, typedKey);
    const std::string_view key = TrimRight(typedKey);
    Reply reply;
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
