#pragma once

#include "agent/Json.h"
#include "agent/JsonEntry.h"
#include "agent/JsonPageWriter.h"
#include "agent/Sqlite.h"
#include "records/Records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace agent::json {

// Writes the entries into the database as they come; the selections wait for
// the end, when every page is known, and are checked against the tree's rules.
class Importer
{
public:
    // The document's size gives a bound on its pages, so the index of names
    // is not built again and again as it grows.
    Importer(sql::Database& db, std::size_t documentSize, const Progress& progress = {});

    void clear();

    void setting(const std::string& key, Entry& value);

    void page(Entry& e);

    void selection(Entry& e);

    void application(Entry& e);

    void icon(Entry& e);

    void userSetting(Entry& e);

    // The tree's rules, checked once every page is known; the first offence in
    // the document's order is named.
    void finish();

private:
    struct Page
    {
        std::int64_t id;
        std::int16_t flags;
        int parent; // index of the owner of the selection that leads here, or -1
        std::string key;
    };
    struct Selection
    {
        std::string owner;
        std::string dest;
        SelectionRecord record;
        int ownerIndex = -1;
        int destIndex = -1;
    };

    // The connection for the importer's own statements, once the writer is done
    // with it: the two never use it at once.
    sql::Database& database();

    int indexOf(const std::string& key) const;

    void runUnique(sql::Statement& s, const Entry& e, const std::string& why);

    // Every page's chain of parents must end at a root; when one comes back to
    // itself instead, the loop's first page in the document is named.
    void rejectLoops();

    sql::Database& m_db;
    Progress m_progress;
    PageWriter m_writer{m_db};
    std::vector<Page> m_pages; // in the document's order
    std::unordered_map<std::string, int> m_index;
    std::vector<Selection> m_selections;
    int m_applications = 0;
    int m_icons = 0;
    int m_userSettings = 0;
};

} // namespace agent::json
