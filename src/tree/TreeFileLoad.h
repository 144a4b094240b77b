#pragma once

#include "tree/MenuTree.h"

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

// A tree file read on a thread of its own into a tree of its own, so that the
// thread that started it stays free to answer (a window's event loop) while a
// large file is read. Standard library only. The heap's free memory is given
// back on that thread too, before and after the read.
class TreeFileLoad
{
public:
    // afterRead, when given, runs on the reading thread once the tree is read,
    // before finished() is true: work on the tree that need not wait for the
    // window's thread. whenDone, when given, runs on the reading thread once
    // finished() is true, to wake whoever waits.
    explicit TreeFileLoad(std::string path, std::function<void(const MenuTree&)> afterRead = {},
                          std::function<void()> whenDone = {});
    // Waits for the read: the thread never outlives what it writes into.
    ~TreeFileLoad();
    TreeFileLoad(const TreeFileLoad&) = delete;
    TreeFileLoad& operator=(const TreeFileLoad&) = delete;

    // True once the tree is read and its rows are built.
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    // Waits for the read and gives its tree and report (as ParseTreeFile gives
    // them); what the read threw is thrown here. Once only.
    MenuTree take(TreeFileReport& report);

private:
    const std::string m_path;
    const std::function<void(const MenuTree&)> m_afterRead;
    const std::function<void()> m_whenDone;
    MenuTree m_tree;
    TreeFileReport m_report;
    std::exception_ptr m_failure;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};
