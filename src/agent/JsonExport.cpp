#include "agent/Json.h"

#include "agent/IconFile.h"
#include "agent/JsonText.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "records/FieldText.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace agent::json {

namespace {

// Keys in the order they are written: the document's bytes depend on it.
using Json = nlohmann::ordered_json;

std::string dump(const Json& j)
{
    return j.dump(-1, ' ', false, Json::error_handler_t::strict);
}

Json text(std::string_view latin1Text)
{
    return Json(utf8(latin1Text));
}

// A text field without its fill; NULs travel as \u0000, so nothing is lost.
template <std::size_t N> Json field(const Field<N>& f)
{
    return text(TrimRight(std::string_view(f.data(), f.size())));
}

std::string view1(const std::string& s)
{
    return s.empty() ? std::string(" ") : s.substr(0, 1);
}

void appendItem(std::string& out, bool& first, const std::string& item)
{
    out += first ? "\n    " : ",\n    ";
    out += item;
    first = false;
}

} // namespace

std::string exportDocument(MenuStore& store)
{
    auto& db = store.db();
    sql::Transaction t(db, sql::Transaction::Read);
    std::string out = "{\n  \"formatVersion\": " + std::to_string(FormatVersion);
    out += ",\n  \"schemaVersion\": " + std::to_string(SchemaVersion);

    out += ",\n  \"settings\": {";
    {
        bool first = true;
        auto s = db.prepare("SELECT key, value FROM settings ORDER BY key");
        while (s->step())
            appendItem(out, first, dump(text(s->text(0))) + ": " + dump(text(s->text(1))));
    }
    out += "\n  },\n  \"pages\": [";
    {
        bool first = true;
        // One pass in name order; view, name and flags are the columns', as every read gives them.
        auto s = db.prepare("SELECT view, name, flags, record FROM pages ORDER BY view, name");
        while (s->step()) {
            PageRecord p;
            const auto blob = s->blobView(3);
            if (blob.size() == PageRecord::Size)
                p = PageRecord::decode(blob.data());
            const std::string view = view1(s->text(0));
            const std::string name = s->text(1);
            Json o;
            o["mode"] = text(view);
            o["name"] = text(name);
            o["carried17"] = hex(std::string_view(p.carried17.data(), p.carried17.size()));
            o["dispfile"] = field(p.dispfile);
            o["modname"] = field(p.modname);
            o["cmdstr"] = field(p.cmdstr);
            o["gokey"] = field(p.gokey);
            o["flags"] = static_cast<std::int16_t>(s->integer(2));
            o["title"] = field(p.title);
            o["carried259"] = p.carried259;
            o["carried261"] = p.carried261;
            appendItem(out, first, dump(o));
        }
    }
    out += "\n  ],\n  \"selections\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT o.view, o.name, s.number, d.name, s.record FROM pages o "
                            "JOIN selections s ON s.page_id = o.id JOIN pages d ON d.id = s.dest_id "
                            "ORDER BY o.view, o.name, s.number");
        while (s->step()) {
            const auto blob = s->blobView(4);
            if (blob.size() != SelectionRecord::Size)
                continue;
            const SelectionRecord r = SelectionRecord::decode(blob.data());
            Json o;
            o["view"] = text(view1(s->text(0)));
            o["page"] = text(s->text(1));
            o["number"] = s->integer(2);
            o["selchr"] = text(std::string_view(&r.selchr, 1));
            o["iconame"] = field(r.iconame);
            o["destpage"] = text(s->text(3));
            o["optdsp"] = r.optdsp;
            o["keyreq"] = field(r.keyreq);
            o["shortd"] = field(r.shortd);
            o["longd"] = field(r.longd);
            appendItem(out, first, dump(o));
        }
    }
    out += "\n  ],\n  \"applications\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT kind, name FROM applications ORDER BY kind, name");
        while (s->step()) {
            Json o;
            o["kind"] = text(s->text(0));
            o["name"] = text(s->text(1));
            appendItem(out, first, dump(o));
        }
    }
    out += "\n  ],\n  \"icons\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT name, stamp, content FROM icons ORDER BY name");
        while (s->step()) {
            Json o;
            o["name"] = text(s->text(0));
            o["stamp"] = s->integer(1);
            o["content"] = base64(s->blobView(2));
            appendItem(out, first, dump(o));
        }
    }
    out += "\n  ],\n  \"userSettings\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT user, kind, key, value FROM user_settings ORDER BY user, kind, key");
        while (s->step()) {
            const std::string kind = s->text(1);
            Json o;
            o["user"] = text(s->text(0));
            if (kind == "R") {
                o["kind"] = "placement";
                o["key"] = text(s->text(2));
                o["record"] = base64(s->blobView(3));
            } else {
                o["kind"] = "directory";
                o["key"] = text(s->text(2));
                o["text"] = text(s->blob(3));
            }
            appendItem(out, first, dump(o));
        }
    }
    out += "\n  ]\n}\n";
    t.commit();
    return out;
}

} // namespace agent::json
