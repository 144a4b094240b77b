#pragma once

#include "records/Records.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

// One registry of open page editors of a kind: parallel tables of page copies and
// editor windows, growing one slot at a time. A slot whose page name reads
// "<EMPTY>" is free.
struct EditorRegistry
{
    std::vector<PageRecord> pages;           // OpenMenuPages, OpenModulePages, OpenFilePages
    std::vector<QPointer<QObject>> editors;  // OpenMenuEditors, OpenModuleEditors, OpenFileEditors
    std::int16_t count = 0;                  // slots ever taken
};

// Window positions kept on the host, one entry per window key.
struct PlacementTable
{
    std::vector<WindowPlacementRecord> entries;
    std::int16_t count = 0;
    std::int16_t lastIndex = 0; // the entry most recently found or added
};

// The program-wide records and texts through which windows hand data to each
// other. The program makes one; every test makes a fresh one.
struct ProgramState
{
    PageRecord CurrentPage;
    SelectionRecord EditSelection;
    std::int16_t EditSelectionIndex = 0;
    std::int16_t EditOwnerSlot = 0;
    std::string DialogReturn;        // a chooser's request and answer; empty = cancelled
    std::int16_t PageTypeChoice = 0; // 0 cancelled, 1 Menu, 2 Module, 3 File

    EditorRegistry OpenMenu;
    EditorRegistry OpenModule;
    EditorRegistry OpenFile;

    PlacementTable Placement;

    std::string HelpFileName = "zorva000.hlp";
};
