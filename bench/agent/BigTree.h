#pragma once

#include "agent/Agent.h"

#include <filesystem>
#include <memory>
#include <string>

// A 1,000,000-page menu database for the agent's benchmarks: view C holds a
// breadth-first tree under TOP (page i's parent is (i - 1) / 20, positions
// 0..19), menus first, file pages below them; written straight into SQLite.
inline constexpr int BigTreePages = 1'000'000;

void generateBigTree(const std::string& path);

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
