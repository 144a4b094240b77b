#include "agent/Json.h"

#include "agent/JsonText.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"

#include <charconv>
#include <string>

namespace agent::json {

using namespace std::string_view_literals;

namespace {

// Gathers the document in a buffer of a bounded size and hands it on whole
// parts at a time, so that the document never stands in memory.
class Writer
{
public:
    Writer(const Sink& sink, const Progress& progress, std::int64_t total)
        : m_sink(sink), m_progress(progress), m_total(total)
    {
        m_out.reserve(Part + 4096);
    }

    std::string& out() { return m_out; }

    void quoted(std::string_view latin1) { appendQuoted(m_out, latin1); }

    // A text field without its fill; NULs travel as \u0000, so nothing is lost.
    template <std::size_t N> void field(std::string_view key, const Field<N>& f)
    {
        m_out += key;
        std::size_t n = f.size();
        while (n > 0 && f[n - 1] == ' ')
            --n;
        quoted(std::string_view(f.data(), n));
    }

    void number(std::int64_t n)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        m_out.append(digits, end);
    }

    void item(bool& first)
    {
        m_out += first ? "\n    "sv : ",\n    "sv;
        first = false;
    }

    // One row of the document's pages or selections is done.
    void row()
    {
        ++m_done;
        mayFlush();
    }

    void mayFlush()
    {
        if (m_out.size() >= Part)
            flush();
    }

    void flush()
    {
        if (!m_out.empty())
            m_sink(m_out);
        m_out.clear();
        if (m_progress)
            m_progress(m_done, m_total);
    }

private:
    static constexpr std::size_t Part = 1 << 20;
    const Sink& m_sink;
    const Progress& m_progress;
    std::string m_out;
    std::int64_t m_done = 0;
    std::int64_t m_total;
};

std::string_view view1(std::string_view s)
{
    return s.empty() ? std::string_view(" ") : s.substr(0, 1);
}

std::int64_t count(sql::Database& db, const char* query)
{
    auto s = db.prepare(query);
    return s->step() ? s->integer(0) : 0;
}

void write(MenuStore& store, const Sink& sink, const Progress& progress)
{
    auto& db = store.db();
    sql::Transaction t(db, sql::Transaction::Read);
    const std::int64_t rows =
        progress ? count(db, "SELECT count(*) FROM pages") + count(db, "SELECT count(*) FROM selections") : 0;
    Writer w(sink, progress, rows);
    std::string& out = w.out();
    out += "{\n  \"formatVersion\": " + std::to_string(FormatVersion);
    out += ",\n  \"schemaVersion\": " + std::to_string(SchemaVersion);

    out += ",\n  \"settings\": {"sv;
    {
        bool first = true;
        auto s = db.prepare("SELECT key, value FROM settings ORDER BY key");
        while (s->step()) {
            w.item(first);
            w.quoted(s->text(0));
            out += ": "sv;
            w.quoted(s->textView(1));
        }
    }
    out += "\n  },\n  \"pages\": ["sv;
    {
        bool first = true;
        // One pass in name order; view, name and flags are the columns', as every read gives them.
        auto s = db.prepare("SELECT view, name, flags, record FROM pages ORDER BY view, name");
        while (s->step()) {
            PageRecord p;
            const auto blob = s->blobView(3);
            if (blob.size() == PageRecord::Size)
                p = PageRecord::decode(blob.data());
            w.item(first);
            out += "{\"mode\":"sv;
            w.quoted(view1(s->textView(0)));
            out += ",\"name\":"sv;
            w.quoted(s->textView(1));
            out += ",\"carried17\":\""sv;
            appendHex(out, std::string_view(p.carried17.data(), p.carried17.size()));
            out += '"';
            w.field(",\"dispfile\":"sv, p.dispfile);
            w.field(",\"modname\":"sv, p.modname);
            w.field(",\"cmdstr\":"sv, p.cmdstr);
            w.field(",\"gokey\":"sv, p.gokey);
            out += ",\"flags\":"sv;
            w.number(static_cast<std::int16_t>(s->integer(2)));
            w.field(",\"title\":"sv, p.title);
            out += ",\"carried259\":"sv;
            w.number(p.carried259);
            out += ",\"carried261\":"sv;
            w.number(p.carried261);
            out += '}';
            w.row();
        }
    }
    out += "\n  ],\n  \"selections\": ["sv;
    {
        bool first = true;
        // Owners in name order, each one's selections by number: the order asked for
        // comes from the indexes, with no sort of every selection in a temporary tree.
        auto s = db.prepare("SELECT o.view, o.name, s.number, d.name, s.record FROM pages o "
                            "CROSS JOIN selections s ON s.page_id = o.id CROSS JOIN pages d ON d.id = s.dest_id "
                            "ORDER BY o.view, o.name, s.number");
        while (s->step()) {
            const auto blob = s->blobView(4);
            if (blob.size() != SelectionRecord::Size) {
                w.row();
                continue;
            }
            const SelectionRecord r = SelectionRecord::decode(blob.data());
            w.item(first);
            out += "{\"view\":"sv;
            w.quoted(view1(s->textView(0)));
            out += ",\"page\":"sv;
            w.quoted(s->textView(1));
            out += ",\"number\":"sv;
            w.number(s->integer(2));
            out += ",\"selchr\":"sv;
            w.quoted(std::string_view(&r.selchr, 1));
            w.field(",\"iconame\":"sv, r.iconame);
            out += ",\"destpage\":"sv;
            w.quoted(s->textView(3));
            out += ",\"optdsp\":"sv;
            w.number(r.optdsp);
            w.field(",\"keyreq\":"sv, r.keyreq);
            w.field(",\"shortd\":"sv, r.shortd);
            w.field(",\"longd\":"sv, r.longd);
            out += '}';
            w.row();
        }
    }
    out += "\n  ],\n  \"applications\": ["sv;
    {
        bool first = true;
        auto s = db.prepare("SELECT kind, name FROM applications ORDER BY kind, name");
        while (s->step()) {
            w.item(first);
            out += "{\"kind\":"sv;
            w.quoted(s->text(0));
            out += ",\"name\":"sv;
            w.quoted(s->textView(1));
            out += '}';
        }
    }
    out += "\n  ],\n  \"icons\": ["sv;
    {
        bool first = true;
        auto s = db.prepare("SELECT name, stamp, content FROM icons ORDER BY name");
        while (s->step()) {
            w.item(first);
            out += "{\"name\":"sv;
            w.quoted(s->text(0));
            out += ",\"stamp\":"sv;
            w.number(s->integer(1));
            out += ",\"content\":\""sv;
            out += base64(s->blobView(2));
            out += "\"}"sv;
            w.mayFlush();
        }
    }
    out += "\n  ],\n  \"userSettings\": ["sv;
    {
        bool first = true;
        auto s = db.prepare("SELECT user, kind, key, value FROM user_settings ORDER BY user, kind, key");
        while (s->step()) {
            const bool placement = s->text(1) == "R";
            w.item(first);
            out += "{\"user\":"sv;
            w.quoted(s->text(0));
            out += placement ? ",\"kind\":\"placement\",\"key\":" : ",\"kind\":\"directory\",\"key\":";
            w.quoted(s->text(2));
            if (placement) {
                out += ",\"record\":\""sv;
                out += base64(s->blobView(3));
                out += "\"}"sv;
            } else {
                out += ",\"text\":"sv;
                w.quoted(s->blob(3));
                out += '}';
            }
            w.mayFlush();
        }
    }
    out += "\n  ]\n}\n"sv;
    w.flush();
    t.commit();
}

} // namespace

void exportDocument(MenuStore& store, const Sink& sink, const Progress& progress)
{
    store.unmapped([&] { write(store, sink, progress); });
}

std::string exportDocument(MenuStore& store)
{
    std::string document;
    exportDocument(store, [&document](std::string_view part) { document += part; });
    return document;
}

} // namespace agent::json
