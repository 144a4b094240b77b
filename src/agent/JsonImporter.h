#pragma once

#include "agent/Json.h"
#include "agent/JsonEntry.h"
#include "agent/JsonPageWriter.h"
#include "agent/Sqlite.h"
#include "records/Records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace agent::json {

class Links;

// Writes the entries into the database as they come, holding nothing a page:
// names are found through the pages' own index. Selections are checked against
// the tree's rules and written as they come when the pages came first, else kept
// in a table of their own until every page is in.
class Importer
{
public:
    explicit Importer(sql::Database& db, const Progress& progress = {});
    ~Importer();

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

    // Every page's chain of parents must end at a root; when one comes back to
    // itself instead, the loop's first page in the document is named. Reads the
    // selections in the order of their covering index, so best after it is built.
    void rejectLoops();

    // Once the document has failed: a page named twice before the failure is
    // named instead, since it comes first.
    void settle();

private:
    // The connection for the importer's own statements, once the writer is done
    // with it: the two never use it at once.
    sql::Database& database();

    void runUnique(sql::Statement& s, const Entry& e, const std::string& why);

    sql::Database& m_db;
    Progress m_progress;
    std::vector<bool> m_menus;      // a bit a page, by id less one
    std::unique_ptr<Links> m_links; // outlives the writer, whose thread uses it
    PageWriter m_writer{m_db};
    bool m_staging = false; // selections wait in a table of their own for the pages
    std::int64_t m_pages = 0;
    std::int64_t m_selections = 0;
    int m_applications = 0;
    int m_icons = 0;
    int m_userSettings = 0;
};

} // namespace agent::json
