#include "tree/TreeFileLoad.h"

#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Gives the heap's free memory back to the system. Before the read: what
// building and fetching the file freed would otherwise stay resident under the
// tree, and the program's peak would be the two together. After it: what the
// read itself freed (its block, the room the tree did not need).
void trimHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

TreeFileLoad::TreeFileLoad(std::string path, std::function<void(const MenuTree&)> afterRead,
                           std::function<void()> whenDone)
    : m_path(std::move(path)), m_afterRead(std::move(afterRead)), m_whenDone(std::move(whenDone))
{
    // Started last: everything it touches is made by now.
    m_thread = std::thread([this] {
        try {
            trimHeap();
            m_report = m_tree.ParseTreeFile(m_path);
            trimHeap();
            if (m_afterRead)
                m_afterRead(m_tree);
        } catch (...) {
            m_tree.clear();
            m_failure = std::current_exception();
        }
        m_finished.store(true, std::memory_order_release);
        if (m_whenDone)
            m_whenDone();
    });
}

TreeFileLoad::~TreeFileLoad()
{
    if (m_thread.joinable())
        m_thread.join();
}

MenuTree TreeFileLoad::take(TreeFileReport& report)
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
    report = m_report;
    return std::move(m_tree);
}
