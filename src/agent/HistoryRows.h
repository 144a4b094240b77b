// The history's rows as they are stored: the images a change left behind,
// their encoding in one blob, and what a change did to each page it touched.
#pragma once

#include "agent/Sqlite.h"
#include "records/Records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace agent {

// What a change did to a page, in history_pages.how.
constexpr int TouchedPage = 1;    // its row or its own selections
constexpr int TouchedParent = 2;  // which selection leads to it
constexpr int TouchedCreated = 4; // with TouchedPage

// One row of pages ('P', key id) or selections ('S', key page and position)
// as it was before and after; an absent image is a row that did not exist.
struct HistoryImage
{
    std::int64_t a = 0; // pages: flags; selections: dest_id
    std::string view;   // pages only
    std::string name;   // pages only
    std::string blob;   // the record
    bool operator==(const HistoryImage&) const = default;
};

struct HistoryRow
{
    char table = 'P';
    std::int64_t k1 = 0;
    std::int64_t k2 = 0;
    std::optional<HistoryImage> before;
    std::optional<HistoryImage> after;
    // As stored: the after image's record only as its hash, and the before
    // image's record, when there is an after, only as the bytes that differ.
    std::uint64_t afterHash = 0;
    bool wideHash = false;
    bool beforeIsDiff = false;
};

struct WrittenEntry;

struct HistoryPending
{
    // The rows the running write changed, as stored, in the order SQLite changed
    // them; beside them the same rows without their records, for the page list.
    std::string encoded;
    std::vector<HistoryRow> rows;
    // A page deleted by the command itself waits for the rows its deletion
    // takes with it, so that it comes after them, as it leaves the file.
    std::string heldEncoded;
    std::optional<HistoryRow> held;
    bool collecting = false; // only inside a write that is to be recorded
    bool failed = false;     // a row could not be read
    // The one row change the write's entry was written for beforehand, whose
    // encoding stands when SQLite reports that very change.
    const WrittenEntry* foreseen = nullptr;

    void flushHeld()
    {
        if (!held)
            return;
        encoded += heldEncoded;
        rows.push_back(std::move(*held));
        held.reset();
    }
    void clear()
    {
        encoded.clear();
        rows.clear();
        held.reset();
        failed = false;
        foreseen = nullptr;
    }
};

// A row image as SQLite hands it over, before it is copied anywhere.
struct ImageView
{
    std::int64_t a = 0;
    std::string_view view, name, blob;
    bool operator==(const ImageView&) const = default;
};

std::uint64_t hashOf(std::string_view bytes);
std::uint64_t wideHashOf(std::string_view bytes);
// Numbers in 7 bits a byte, texts after their length.
void putInt(std::string& out, std::int64_t value);
void putText(std::string& out, std::string_view text);
// Reads them back; throws Refusal when the bytes end early.
struct ByteReader
{
    std::string_view in;
    std::size_t at = 0;

    void need(std::size_t n) const;
    char byte();
    std::int64_t integer();
    std::string text();
    std::string_view textView();
};
void encodeRow(std::string& out, char table, std::int64_t k1, std::int64_t k2, const ImageView* before,
               const ImageView* after);
std::vector<HistoryRow> decodeRows(std::string_view blob);
// The before image's record, from the row as the change left it.
std::string beforeRecord(const HistoryRow& r, std::string_view now);
// True when the row is as the change left it.
bool leftAsAfter(const std::optional<HistoryImage>& now, const HistoryRow& r);

std::optional<HistoryImage> currentRow(sql::Database& db, const HistoryRow& r);
PageRecord pageOf(const HistoryImage& image);
std::string changeText(std::int64_t id);

// What a change did to each page it touched.
struct Touch
{
    int how = 0;
    std::string view, name, was;
    bool deleted = false;
};

struct Touched
{
    std::vector<std::int64_t> order; // as the change reached them
    std::map<std::int64_t, Touch> pages;
};

Touched touchedBy(const std::vector<HistoryRow>& rows);

// An entry not yet moved into the history table: kept in the row of the page it
// changed, so that its commit writes no page beyond the change's own.
struct JournalEntry
{
    std::int64_t id = 0;
    std::int64_t number = 0; // the change number it counted
    std::int64_t time = 0;
    std::string user, command, pages;
    std::int64_t undoes = 0;
    std::string rows; // as encodeRow wrote them
};

void encodeEntry(std::string& out, const JournalEntry& e);

// An entry written with its page's row before SQLite reported the change, and
// the row as it was and is to be.
struct WrittenEntry
{
    std::int64_t page = 0;
    JournalEntry entry;
    std::size_t keptBefore = 0; // the size of the row's waiting entries before this one
    std::int64_t wasFlags = 0, isFlags = 0;
    std::string view, name, newView, newName, was, is;
    ImageView before() const { return ImageView{wasFlags, view, name, was}; }
    ImageView after() const { return ImageView{isFlags, newView, newName, is}; }
};

// An entry as the readers see it, from the table or waiting.
struct EntryView
{
    std::int64_t id = 0;
    std::int64_t time = 0;
    std::string_view user, command, pages;
    std::int64_t undoes = 0;
    std::string_view rows;
};

// The entries waiting in page rows, as the file holds them (host_changes tells
// how far the table goes and whether any may wait).
struct Journal
{
    bool known = false;
    std::int64_t number = 0;                            // the change number, the waiting entries' included
    std::int64_t flushed = 0;                           // every entry up to this id is in the table (or dropped)
    bool open = false;                                  // entries past it may wait in page rows
    bool spilled = false;                               // some wait in history_spill, their page deleted
    std::vector<JournalEntry> entries;                  // by id
    std::unordered_map<std::int64_t, std::string> rows; // page id: its waiting entries, encoded
    std::int64_t nextId() const { return (entries.empty() ? flushed : entries.back().id) + 1; }
};

// Inside a transaction, or in one of its own when there is none.
Journal readJournal(sql::Database& db);

} // namespace agent
