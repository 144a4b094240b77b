/*
 * Writes the whole database as one JSON text by appending section after section to a string, all
 * inside a single read transaction so that the sections describe the same state. Small helpers
 * turn a page or selection record into an object, and appendItem sets the separators between
 * entries. The queries here are sorted, which keeps exports easy to compare. Agent::exportJson
 * calls this with the mutex held.
 */
#include "agent/AgentImpl.h"
#include "agent/Json.h"
#include "records/FieldText.h"

#include <span>

namespace agent {

namespace {
using json::quote;

// A text field without its fill; NULs travel as \u0000, so nothing is lost.
template <std::size_t N> std::string field(const Field<N>& f)
{
    return quote(TrimRight(std::string_view(f.data(), f.size())));
}

std::string pageJson(const PageRecord& p)
{
    std::string o = "{";
    // mode is a single char without a terminating NUL, so it is passed as a view of length 1.
    o += "\"mode\":" + quote(std::string_view(&p.mode, 1));
    o += ",\"name\":" + field(p.name);
    // Written as hex over its full size and without trimming, so trailing blanks or NULs survive.
    o += ",\"carried17\":" + quote(json::hex(std::string_view(p.carried17.data(), p.carried17.size())));
    o += ",\"dispfile\":" + field(p.dispfile);
    o += ",\"modname\":" + field(p.modname);
    o += ",\"cmdstr\":" + field(p.cmdstr);
    o += ",\"gokey\":" + field(p.gokey);
    o += ",\"flags\":" + std::to_string(p.flags);
    o += ",\"title\":" + field(p.title);
    o += ",\"carried259\":" + std::to_string(p.carried259);
    o += ",\"carried261\":" + std::to_string(p.carried261);
    return o + "}";
}

// view and page identify the owning page and come from the caller's query, not from the selection
// record.
std::string selectionJson(const std::string& view, const std::string& page, const SelectionRecord& s)
{
    std::string o = "{";
    o += "\"view\":" + quote(view);
    o += ",\"page\":" + quote(page);
    o += ",\"number\":" + std::to_string(s.number);
    o += ",\"selchr\":" + quote(std::string_view(&s.selchr, 1));
    o += ",\"iconame\":" + field(s.iconame);
    o += ",\"destpage\":" + field(s.destpage);
    o += ",\"optdsp\":" + std::to_string(s.optdsp);
    o += ",\"keyreq\":" + field(s.keyreq);
    o += ",\"shortd\":" + field(s.shortd);
    o += ",\"longd\":" + field(s.longd);
    return o + "}";
}

void appendItem(std::string& out, bool& first, const std::string& item)
{
    // The separator goes before an item, so no comma follows the last one. Each section needs its
    // own first flag set to true; with no items the brackets simply close around a line break,
    // which is still valid JSON.
    out += first ? "\n    " : ",\n    ";
    out += item;
    first = false;
}
} // namespace

std::string Agent::Impl::exportJson()
{
    auto& db = store.db();
    sql::Transaction t(db, sql::Transaction::Read);
    std::string out = "{\n  \"schemaVersion\": " + std::to_string(SchemaVersion);

    out += ",\n  \"settings\": {";
    {
        bool first = true;
        auto s = db.prepare("SELECT key, value FROM settings ORDER BY key");
        while (s->step())
            appendItem(out, first, quote(s->text(0)) + ": " + quote(s->text(1)));
    }
    out += "\n  },\n  \"pages\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT id FROM pages ORDER BY view, name");
        std::vector<std::int64_t> ids;
        // All ids are collected before pageById runs its own lookups, so the two reads are not
        // interleaved.
        while (s->step())
            ids.push_back(s->integer(0));
        for (const auto id : ids) {
            // A page that cannot be loaded is left out, and since nothing is appended for it, no
            // stray comma appears.
            if (const auto page = store.pageById(id))
                appendItem(out, first, pageJson(page->record));
        }
    }
    out += "\n  ],\n  \"selections\": [";
    {
        bool first = true;
        // EXISTS lists each page once however many selections it has; a join would repeat the
        // page, and its selections with it.
        auto s = db.prepare("SELECT p.id, p.view, p.name FROM pages p "
                            "WHERE EXISTS (SELECT 1 FROM selections s WHERE s.page_id = p.id) ORDER BY p.view, p.name");
        std::vector<std::tuple<std::int64_t, std::string, std::string>> owners;
        while (s->step())
            owners.emplace_back(s->integer(0), s->text(1), s->text(2));
        for (const auto& [id, view, name] : owners) {
            for (const auto& sel : store.selections(id)) {
                // Selections whose destpage is blank lead nowhere and are not exported. If a page
                // has three and one is blank, two entries appear.
                if (!FieldTextOf(sel.destpage).empty())
                    appendItem(out, first, selectionJson(view, name, sel));
            }
        }
    }
    out += "\n  ],\n  \"applications\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT kind, name FROM applications ORDER BY kind, name");
        while (s->step())
            appendItem(out, first, "{\"kind\":" + quote(s->text(0)) + ",\"name\":" + quote(s->text(1)) + "}");
    }
    out += "\n  ],\n  \"icons\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT name, stamp, content FROM icons ORDER BY name");
        // Icon content is binary and would not be a valid JSON string, hence base64; the stamp
        // stays a plain number in Unix seconds.
        while (s->step())
            appendItem(out, first,
                       "{\"name\":" + quote(s->text(0)) + ",\"stamp\":" + std::to_string(s->integer(1)) +
                           ",\"content\":" + quote(json::base64(s->blobView(2))) + "}");
    }
    out += "\n  ],\n  \"userSettings\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT user, kind, key, value FROM user_settings ORDER BY user, kind, key");
        while (s->step()) {
            const std::string kind = s->text(1);
            std::string item = "{\"user\":" + quote(s->text(0));
            // The value column holds two forms. Kind "R" is a binary window placement record and
            // goes out as base64 under "record"; other kinds are directory texts and go out quoted
            // under "text".
            if (kind == "R")
                item += ",\"kind\":\"placement\",\"key\":" + quote(s->text(2)) +
                        ",\"record\":" + quote(json::base64(s->blobView(3)));
            else
                item += ",\"kind\":\"directory\",\"key\":" + quote(s->text(2)) + ",\"text\":" + quote(s->blob(3));
            appendItem(out, first, item + "}");
        }
    }
    out += "\n  ]\n}\n";
    t.commit();
    return out;
}

} // namespace agent
