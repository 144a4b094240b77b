/*
 * Reads and writes the small host tables of the menu database: settings, applications, icons and
 * per-user settings. Each method prepares one statement on m_db, binds its values and steps or
 * runs it, so none depends on an earlier call. The page cache takes no part, and no method begins
 * a transaction itself: a caller that wants several writes to stand or fall together puts them
 * between beginWrite and commitWrite.
 */
#include "agent/MenuStore.h"

#include <sqlite3.h>

namespace agent {

std::string MenuStore::setting(const std::string& key)
{
    auto s = m_db.prepare("SELECT value FROM settings WHERE key = ?1");
    s->bind(1, key);
    // A missing key and a stored empty value both come back as an empty string; userSetting tells
    // the two apart.
    return s->step() ? s->text(0) : std::string();
}

void MenuStore::setSetting(const std::string& key, const std::string& value)
{
    auto s = m_db.prepare("INSERT INTO settings(key, value) VALUES (?1, ?2) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    s->bind(1, key).bind(2, value);
    s->run();
}

std::vector<std::string> MenuStore::applications(const std::string& kind)
{
    std::vector<std::string> names;
    auto s = m_db.prepare("SELECT name FROM applications WHERE kind = ?1 ORDER BY name");
    s->bind(1, kind);
    while (s->step())
        names.push_back(s->text(0));
    return names;
}

void MenuStore::addApplication(const std::string& kind, const std::string& name)
{
    auto s = m_db.prepare("INSERT OR IGNORE INTO applications(kind, name) VALUES (?1, ?2)");
    s->bind(1, kind).bind(2, name);
    s->run();
}

std::vector<std::string> MenuStore::iconNamesAfter(const std::string& after, int limit)
{
    std::vector<std::string> names;
    // Walks the names by key, not by offset: the last name of one batch, passed as after, starts
    // the next, so rows added or removed between calls shift nothing.
    auto s = m_db.prepare("SELECT name FROM icons WHERE name > ?1 ORDER BY name LIMIT ?2");
    s->bind(1, after).bind(2, limit);
    while (s->step())
        names.push_back(s->text(0));
    return names;
}

std::optional<IconRow> MenuStore::icon(const std::string& name)
{
    auto s = m_db.prepare("SELECT content, stamp FROM icons WHERE name = ?1");
    s->bind(1, name);
    if (!s->step())
        return std::nullopt;
    return IconRow{name, s->blob(0), s->integer(1)};
}

void MenuStore::putIcon(const std::string& name, const std::string& content, std::int64_t stamp)
{
    auto s = m_db.prepare("INSERT INTO icons(name, content, stamp) VALUES (?1, ?2, ?3) "
                          "ON CONFLICT(name) DO UPDATE SET content = excluded.content, stamp = excluded.stamp");
    // Bound as a blob and read back as one in icon(), so zero bytes in the content survive.
    s->bind(1, name).bindBlob(2, content).bind(3, stamp);
    s->run();
}

std::optional<std::string> MenuStore::userSetting(const std::string& user, char kind, const std::string& key)
{
    auto s = m_db.prepare("SELECT value FROM user_settings WHERE user = ?1 AND kind = ?2 AND key = ?3");
    // kind is a lone char without a terminator, so the view states its length.
    s->bind(1, user).bind(2, std::string_view(&kind, 1)).bind(3, key);
    if (!s->step())
        return std::nullopt;
    return s->blob(0);
}

void MenuStore::putUserSetting(const std::string& user, char kind, const std::string& key, const std::string& value)
{
    auto s = m_db.prepare("INSERT INTO user_settings(user, kind, key, value) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT(user, kind, key) DO UPDATE SET value = excluded.value");
    s->bind(1, user).bind(2, std::string_view(&kind, 1)).bind(3, key).bindBlob(4, value);
    s->run();
}

} // namespace agent
