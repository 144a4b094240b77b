#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

class HostEventReceiver;
class HostLibrary;
class TreeListModel;

// "Shade what KEYS cannot reach": asks the host which pages a caller holding
// the keys can enter ("sa:reach") and, once the whole answer is in, shades the
// rows of every other page.
class TreeShade : public QObject
{
    Q_OBJECT

public:
    TreeShade(HostLibrary& host, TreeListModel* rows, QObject* parent = nullptr);

    // keys as "sa:reach" takes them ("KEY,KEY", "*" every key). A host that
    // announces more than maxPages pages is not believed. False when the host
    // could not be asked.
    bool start(char view, const std::string& keys, std::size_t maxPages);
    void stop();
    bool active() const { return m_active; }
    // What the window says about the shading under way or shown.
    QString summary() const { return m_summary; }

signals:
    void changed();

private:
    void take(const std::string& entry);

    HostLibrary& m_host;
    TreeListModel* m_rows;
    HostEventReceiver* m_receiver = nullptr;
    std::shared_ptr<std::unordered_set<std::string>> m_reached;
    std::string m_keys;
    std::size_t m_maxPages = 0;
    std::size_t m_expected = 0; // page entries still to come
    std::size_t m_keysLeft = 0;
    bool m_started = false;
    bool m_active = false;
    QString m_summary;
    QString m_done; // the summary once the whole answer is in
};
