#include "agent/Json.h"

#include "agent/JsonImporter.h"
#include "agent/JsonReader.h"
#include "agent/MenuStore.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <istream>
#include <iterator>
#include <string>
#include <vector>

namespace agent::json {

namespace {

bool holdsOnlyEmptyTops(sql::Database& db)
{
    auto count = [&db](const std::string& sql) {
        auto s = db.prepare(sql);
        return s->step() ? s->integer(0) : 0;
    };
    return count("SELECT count(*) FROM pages WHERE name <> 'TOP'") == 0 &&
           count("SELECT count(*) FROM selections") == 0 && count("SELECT count(*) FROM icons") == 0 &&
           count("SELECT count(*) FROM applications") == 0;
}

// The document in parts of a megabyte, a character at a time for the parser:
// the stream's own character reads cost more than the parse.
class Chunks
{
public:
    explicit Chunks(std::istream& in) : m_in(in), m_part(1 << 20) { fill(); }

    bool atEnd() const { return m_at == m_size; }
    char get() const { return m_part[m_at]; }
    void next()
    {
        if (++m_at == m_size)
            fill();
    }

    class Iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = char;

        Iterator() = default;
        explicit Iterator(Chunks* chunks) : m_chunks(chunks) {}
        char operator*() const { return m_chunks->get(); }
        Iterator& operator++()
        {
            m_chunks->next();
            return *this;
        }
        // Only ever compared with the end, which any exhausted reader equals.
        bool operator==(const Iterator& other) const { return done() == other.done(); }
        bool operator!=(const Iterator& other) const { return !(*this == other); }

    private:
        bool done() const { return !m_chunks || m_chunks->atEnd(); }
        Chunks* m_chunks = nullptr;
    };

private:
    void fill()
    {
        m_at = 0;
        m_in.read(m_part.data(), static_cast<std::streamsize>(m_part.size()));
        m_size = static_cast<std::size_t>(m_in.gcount());
    }

    std::istream& m_in;
    std::vector<char> m_part;
    std::size_t m_at = 0;
    std::size_t m_size = 0;
};

void removeDatabaseFiles(const std::string& path)
{
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path + suffix, ignored);
}

using Parse = std::function<bool(Reader&)>;

void importInto(MenuStore& store, const Parse& parse, const Progress& progress, bool replace, bool fresh);

void importInto(const std::string& path, const Parse& parse, const Progress& progress, bool replace, bool fresh)
{
    MenuStore store(path);
    // Read and written through the cache alone: a replaced database's old pages
    // would otherwise stay mapped into the process as they are read.
    store.unmapped([&] { importInto(store, parse, progress, replace, fresh); });
}

void importInto(MenuStore& store, const Parse& parse, const Progress& progress, bool replace, bool fresh)
{
    auto& db = store.db();
    if (!fresh && !replace && !holdsOnlyEmptyTops(db))
        throw ImportError{"the menu database already holds a menu tree (replace it with --replace)"};
    // The importer checks every reference itself, before anything is committed.
    db.exec("PRAGMA foreign_keys = OFF");
    // A bounded cache, whatever the size: the importer finds names through the
    // pages' index, and 32 MB holds most of the indexes a document in no
    // particular order writes at random (an exported one writes them in order).
    db.exec("PRAGMA cache_size = -32768");
    // A file nobody else has seen yet needs no write-ahead log: its rows would be
    // written twice. The next open puts it back into WAL mode.
    if (fresh)
        db.exec("PRAGMA journal_mode = MEMORY");
    sql::Transaction t(db, sql::Transaction::Write);
    // In a new file the covering indexes are built once, by sorting, after the
    // rows are in, rather than kept up row by row.
    std::vector<std::string> laterIndexes;
    if (fresh) {
        std::vector<std::string> names;
        {
            auto s = db.prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL "
                                "AND name IN ('pages_tree', 'selections_tree')");
            while (s->step()) {
                names.push_back(s->text(0));
                laterIndexes.push_back(s->text(1));
            }
        }
        for (const auto& name : names)
            db.exec("DROP INDEX " + name);
    }
    Importer importer(db, progress);
    importer.clear();
    Reader reader(importer);
    const bool parsed = parse(reader);
    if (!parsed || !reader.error().empty()) {
        importer.settle();
        throw ImportError{reader.error().empty() ? std::string("not a valid JSON document") : reader.error()};
    }
    if (!reader.sawFormat())
        throw ImportError{"not an exported menu database: formatVersion is missing"};
    importer.finish();
    // An index's sort holds as much as the cache may: SQLite's default of 2 MB
    // keeps the two together within the cache above.
    if (!laterIndexes.empty())
        db.exec("PRAGMA cache_size = -2000");
    for (const auto& sql : laterIndexes)
        db.exec(sql);
    importer.rejectLoops();
    t.commit();
}

} // namespace

namespace {

void importWith(const std::string& databasePath, const Parse& parse, const Progress& progress, bool replace)
{
    try {
        if (std::filesystem::exists(databasePath)) {
            importInto(databasePath, parse, progress, replace, false);
            return;
        }
        // A new database is built beside its place and appears there whole, or not at all.
        const std::string building = databasePath + ".importing";
        removeDatabaseFiles(building);
        try {
            importInto(building, parse, progress, false, true);
            if (std::filesystem::exists(databasePath))
                throw ImportError{databasePath + " appeared while the import ran"};
            std::filesystem::rename(building, databasePath);
        } catch (...) {
            removeDatabaseFiles(building);
            throw;
        }
    } catch (const std::runtime_error& e) {
        throw ImportError{std::string("cannot import into ") + databasePath + ": " + e.what()};
    }
}

} // namespace

void importDocument(const std::string& databasePath, std::string_view document, bool replace)
{
    importWith(
        databasePath,
        [document](Reader& reader) {
            return nlohmann::json::sax_parse(document, &reader, nlohmann::json::input_format_t::json, true);
        },
        {}, replace);
}

void importDocument(const std::string& databasePath, std::istream& document, bool replace, const Progress& progress)
{
    importWith(
        databasePath,
        [&document](Reader& reader) {
            Chunks chunks(document);
            return nlohmann::json::sax_parse(Chunks::Iterator(&chunks), Chunks::Iterator(), &reader,
                                             nlohmann::json::input_format_t::json, true);
        },
        progress, replace);
}

} // namespace agent::json
