#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

// The menu database as one JSON document, both ways (docs/export-format.md):
// what "treewright-host export" writes and "import" reads back. Host texts are
// Latin-1 in the database and UTF-8 in the document.
namespace agent {

class MenuStore;

// Raised for a document that cannot be imported, or a database it cannot go into.
struct ImportError
{
    std::string message;
};

namespace json {

inline constexpr int FormatVersion = 1;

// Takes each part of a document as it is written; may throw to stop it.
using Sink = std::function<void(std::string_view part)>;
// Rows done of all, called now and then.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// The whole database, in a fixed order, so that equal databases give equal bytes;
// handed to sink in parts of about a megabyte as it is read, inside one read
// transaction.
void exportDocument(MenuStore& store, const Sink& sink, const Progress& progress = {});
std::string exportDocument(MenuStore& store);

// Reads a document into the menu database at path: a new file, a database that
// holds only the two empty TOP pages, or with replace any menu database, whose
// menu data it replaces (accounts stay). All in one transaction: a refused
// document writes nothing, and a new file is not left behind. Throws ImportError
// naming the first offending page or entry.
void importDocument(const std::string& databasePath, std::string_view document, bool replace);
// The same, read from document as it is parsed, so that it never stands in
// memory; progress hears the pages read (of an unknown all: total 0).
void importDocument(const std::string& databasePath, std::istream& document, bool replace,
                    const Progress& progress = {});

// A host text (Latin-1) as UTF-8, as documents carry it.
std::string utf8(std::string_view latin1);

} // namespace json
} // namespace agent
