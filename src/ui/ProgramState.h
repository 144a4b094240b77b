#pragma once

#include "records/Records.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// One registry of open page editors of a kind: parallel tables of page copies and
// editor windows, growing one slot at a time. A slot whose page name reads
// "<EMPTY>" is free.
struct EditorRegistry
{
    std::vector<PageRecord> pages;          // OpenMenuPages, OpenModulePages, OpenFilePages
    std::vector<QPointer<QObject>> editors; // OpenMenuEditors, OpenModuleEditors, OpenFileEditors
    std::int16_t count = 0;                 // slots ever taken
};

// Window positions kept on the host, one entry per window key.
struct PlacementTable
{
    std::vector<WindowPlacementRecord> entries;
    std::int16_t count = 0;
    std::int16_t lastIndex = 0; // the entry most recently found or added
};

// The parameters and the result of one call of the file dialog. Texts are host
// bytes (Latin-1); paths use "/".
struct FileDialogRequest
{
    std::string DialogTitle; // empty: the window's own caption
    std::string FileName;    // in: the initial name; out: the chosen file's full path (several: dir, blank, names)
    std::string FileTitle;   // out: the chosen file's name without directory
    std::string Filter;      // "Description|pattern|Description|pattern..."
    std::int16_t FilterIndex = 0;
    std::int32_t Flags = 0;
    std::int16_t CancelError = 0; // non-zero: a cancelled dialog raises the cancel error
    std::string InitDir;
    std::int16_t MaxFileSize = 260;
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

    FileDialogRequest FileDialog;
    // Where the file dialog's lists were last left, in place of the process's
    // current directory, which stays the program's folder; empty: that folder.
    QString FileDialogDirectory;

    std::string HelpFileName = "zorva000.hlp";
};
