#include "agent/Readers.h"

#include "agent/TreeFile.h"

namespace agent {

ReaderPool::ReaderPool(std::string path, std::size_t most, SharedPages& shared, sql::Access access)
    : m_path(std::move(path)), m_most(most), m_access(access), m_shared(shared)
{
}

ReaderPool::Lease ReaderPool::take()
{
    std::unique_lock lock(m_mutex);
    m_returned.wait(lock, [this] { return !m_idle.empty() || m_open < m_most; });
    if (!m_idle.empty()) {
        std::unique_ptr<MenuStore> store = std::move(m_idle.back());
        m_idle.pop_back();
        return Lease(*this, std::move(store));
    }
    ++m_open;
    lock.unlock();
    try {
        // No cache of its own: the shared pages are the readers' cache.
        auto store = std::make_unique<MenuStore>(m_path, MenuStore::ReadOnly{}, 0, m_access);
        store->readThrough(m_shared);
        return Lease(*this, std::move(store));
    } catch (...) {
        lock.lock();
        --m_open;
        m_returned.notify_one();
        throw;
    }
}

void ReaderPool::giveBack(std::unique_ptr<MenuStore> store)
{
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(store));
    }
    m_returned.notify_one();
}

TreeFiles::TreeFiles(std::string path, bool keep, sql::Access access)
    : m_path(std::move(path)), m_keep(keep), m_access(access)
{
}

std::int64_t TreeFiles::read(Kept& kept, char view, TreeBuilder& builder)
{
    if (!kept.store) {
        // Only the two bulk reads run here: no page cache.
        kept.store = std::make_unique<MenuStore>(m_path, MenuStore::ReadOnly{}, 0, m_access);
    }
    MenuStore& store = *kept.store;
    // One snapshot for the version and both reads, so a file never mixes two
    // states and its version is the state it shows.
    sql::Transaction t(store.db(), sql::Transaction::Read);
    std::int64_t version = -1;
    {
        auto s = store.db().prepare("PRAGMA data_version");
        version = s->step() ? s->integer(0) : -1;
    }
    if (kept.file && version == kept.version && version >= 0)
        return version;
    // The old file goes before the new one is built, so two never stand in memory at once.
    kept.file.reset();
    store.eachPage(view, [&builder](std::int64_t id, std::string_view name, std::int16_t flags) {
        builder.addPage(id, name, flags);
    });
    store.eachLink([&builder](std::int64_t pageId, std::int64_t destId) { builder.addLink(pageId, destId); });
    t.commit();
    return version;
}

std::shared_ptr<const std::string> TreeFiles::file(char view)
{
    Kept& kept = m_views[view == 'A' ? 0 : 1];
    std::lock_guard lock(kept.mutex);
    TreeBuilder builder;
    const std::int64_t version = read(kept, view, builder);
    if (kept.file)
        return kept.file;
    auto file = std::make_shared<std::string>();
    builder.write([&file](std::string_view part) {
        file->append(part);
        return true;
    });
    if (m_keep) {
        kept.version = version;
        kept.file = file;
    }
    return file;
}

bool TreeFiles::write(char view, const std::function<bool(std::string_view)>& sink)
{
    Kept& kept = m_views[view == 'A' ? 0 : 1];
    std::lock_guard lock(kept.mutex);
    TreeBuilder builder;
    read(kept, view, builder);
    return builder.write(sink);
}

} // namespace agent
