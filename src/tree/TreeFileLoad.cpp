#include "tree/TreeFileLoad.h"

#include <utility>

TreeFileLoad::TreeFileLoad(std::string path) : m_path(std::move(path))
{
    // Started last: everything it touches is made by now.
    m_thread = std::thread([this] {
        try {
            m_report = m_tree.ParseTreeFile(m_path);
        } catch (...) {
            m_tree.clear();
            m_failure = std::current_exception();
        }
        m_finished.store(true, std::memory_order_release);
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
