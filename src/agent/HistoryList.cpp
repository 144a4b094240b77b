/*
 * Reads the kept changes back, as text for the history command and as times for pages without a
 * parent selection. Each reader walks the entries through forEach, newest first, and its callback
 * returns false to end the walk early. A command's arguments become a count and an optional page,
 * list() collects the matching entries, and historyLine() turns each into one line. Nothing here
 * writes to the file.
 */
#include "agent/History.h"

#include "agent/AgentImpl.h"
#include "agent/HistoryRows.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "records/FieldText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

namespace agent {

namespace {

std::string utcTime(std::int64_t seconds)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

} // namespace

std::vector<HistoryEntry> History::list(std::size_t count, char pageView, const std::string& pageName)
{
    std::vector<HistoryEntry> out;
    if (count == 0)
        return out;
    // Stays -1 when no page has that name now; a deleted or renamed page can then still be found
    // by the name its entries hold.
    std::int64_t pageId = -1;
    if (pageView) {
        if (const auto page = m_store.findPage(pageView, pageName))
            pageId = page->id;
    }
    const std::string token = pageView ? std::string(1, pageView) + ":" + pageName : std::string();
    forEach(0, true, [&](const EntryView& v) {
        if (pageView) {
            // The page by its name then, or by its id now.
            bool named = false;
            // Whole blank-separated words are compared, so C:CHAT does not match C:CHATS. After
            // the last word find() gives npos, next becomes the size, and at passes it, which ends
            // the loop.
            for (std::size_t at = 0; at <= v.pages.size() && !named;) {
                const std::size_t next = std::min(v.pages.find(' ', at), v.pages.size());
                named = v.pages.substr(at, next - at) == token;
                at = next + 1;
            }
            // The rows are decoded only when the name did not match, since this costs more than
            // the text comparison.
            if (!named && !touchedBy(decodeRows(v.rows)).pages.count(pageId))
                return true;
        }
        out.push_back(
            HistoryEntry{v.id, v.time, std::string(v.user), std::string(v.command), std::string(v.pages), v.undoes});
        // Tested after the entry is added, so a count of 0 has to return before the walk or it
        // would yield one entry.
        return out.size() < count;
    });
    return out;
}

std::unordered_map<std::int64_t, std::int64_t> History::orphanTimes()
{
    std::unordered_map<std::int64_t, std::int64_t> out;
    forEach(0, true, [&](const EntryView& v) {
        for (const auto& [page, t] : touchedBy(decodeRows(v.rows)).pages) {
            // The walk is newest first and try_emplace keeps what is there: entries at 300 and 200
            // for one page leave 300.
            if (t.how & (TouchedParent | TouchedCreated))
                out.try_emplace(page, v.time);
        }
        return true;
    });
    return out;
}

std::optional<std::int64_t> History::orphanedAt(std::int64_t pageId)
{
    std::optional<std::int64_t> out;
    forEach(0, true, [&](const EntryView& v) {
        const auto touched = touchedBy(decodeRows(v.rows));
        const auto it = touched.pages.find(pageId);
        if (it != touched.pages.end() && (it->second.how & (TouchedParent | TouchedCreated)))
            out = v.time;
        return !out;
    });
    return out;
}

namespace {
constexpr std::size_t DefaultListed = 50;
constexpr std::int64_t MaxListed = 1'000'000;
} // namespace

std::string Agent::Impl::historyText(const Command& c, const Request& r)
{
    requirePayload(r, 0);
    // [COUNT] [PAGE]: how many of the newest, and the page whose changes they are.
    std::string_view args = c.args;
    std::size_t count = DefaultListed;
    // With "20 C:CHAT" blank is 2, count becomes 20 and three characters go, leaving "C:CHAT";
    // with "20" alone the min() stops at the end. "20x" is refused, because the number must fill
    // the whole word.
    if (!args.empty() && args[0] >= '0' && args[0] <= '9') {
        const auto blank = std::min(args.find(' '), args.size());
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(args.data(), args.data() + blank, n);
        if (ec != std::errc() || end != args.data() + blank || n < 1 || n > MaxListed)
            throw Refusal{"The count is 1 to " + std::to_string(MaxListed)};
        count = static_cast<std::size_t>(n);
        args.remove_prefix(std::min(blank + 1, args.size()));
    }
    std::optional<PageRef> page;
    if (!args.empty()) {
        page = parsePageRef(args);
        if (!page)
            throw Refusal{"Invalid page name"};
    }
    std::string out;
    for (const HistoryEntry& e : history.list(count, page ? page->view : 0, page ? page->name : std::string())) {
        out += historyLine(e);
        out += '\n';
    }
    return out;
}

std::string historyLine(const HistoryEntry& e)
{
    return std::to_string(e.id) + '\t' + utcTime(e.time) + '\t' + e.user + '\t' + e.command + '\t' + e.pages;
}

} // namespace agent
