#pragma once

#include "agent/Agent.h"
#include "records/Records.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// A 1,000,000-page menu database for the agent's benchmarks: view C holds a
// breadth-first tree under TOP (page i's parent is (i - 1) / 20, positions
// 0..19), menus first, file pages below them; written straight into SQLite.
inline constexpr int BigTreePages = 1'000'000;
inline constexpr int FanOut = 20; // children per menu page, positions 0..19

void generateBigTree(const std::string& path);

// What a benchmark adds to page i's record and to the selection that leads to it.
using ShapePage = std::function<void(int i, PageRecord& page, SelectionRecord& selection)>;

// The same shape of pages pages (TOP and P1 onwards; menus, then file pages),
// each record and selection shaped before it is written.
void insertFanOutTree(const std::string& path, int pages, const ShapePage& shape = {});

// The database, made once per run in a temporary folder, with the agent open on it.
struct BigTree
{
    BigTree();
    ~BigTree();
    std::filesystem::path dir;
    std::string path;
    std::unique_ptr<agent::Agent> host;
    agent::SessionId session = 0;
};

BigTree& bigTree();
