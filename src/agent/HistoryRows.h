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
    bool beforeIsDiff = false;
};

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

} // namespace agent
