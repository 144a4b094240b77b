/*
 * Runs one reach query at a time and turns its answer into the set of pages the row model is
 * shaded by. start() clears the previous query and sends a new one; each packet event then makes
 * take() read one entry. The first entry must be the summary, whose count says how many page
 * entries are to follow. Once those are in, the model gets the set, and stop() takes it away
 * again.
 */
#include "tree/TreeShade.h"

#include "host/HostEventReceiver.h"
#include "host/HostLibrary.h"
#include "host/HostText.h"
#include "records/TabFields.h"
#include "tree/TreeListModel.h"

#include <QLocale>

#include <charconv>
#include <vector>

namespace {

bool number(const std::string& text, std::size_t& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

QString keysText(const std::string& keys)
{
    if (keys.empty())
        return QStringLiteral("no keys");
    if (keys == "*")
        return QStringLiteral("every key");
    QString text = fromHost(keys);
    text.replace(QLatin1Char(','), QStringLiteral(", "));
    return text;
}

} // namespace

TreeShade::TreeShade(HostLibrary& host, TreeListModel* rows, QObject* parent)
    : QObject(parent), m_host(host), m_rows(rows)
{
}

bool TreeShade::start(char view, const std::string& keys, std::size_t maxPages)
{
    stop();
    m_keys = keys;
    m_maxPages = maxPages;
    m_reached = std::make_shared<std::unordered_set<std::string>>();
    // stop() leaves this flag alone; if it stayed set, the new summary would be looked at as a
    // page or key entry.
    m_started = false;
    m_receiver = new HostEventReceiver(this);
    connect(m_receiver, &HostEventReceiver::hostEvent, this, [this](const QString& event, int) {
        if (event == QLatin1String("Packet received"))
            take(m_host.cbkrspv());
    });
    m_summary = QStringLiteral("Asking what %1 can reach...").arg(keysText(keys));
    emit changed();
    // View C with keys "K1,K2" asks "sa:reach CK1,K2". A result of 0 is taken as failure, and the
    // new receiver is dropped again.
    if (m_host.rgtdpk("sa:reach " + std::string(1, view) + keys, m_host.wtspace("reach "), 0, m_receiver) == 0) {
        stop();
        m_summary = QStringLiteral("The host could not tell what %1 can reach.").arg(keysText(keys));
        emit changed();
        return false;
    }
    return true;
}

void TreeShade::stop()
{
    // Possibly from inside the receiver's own signal: it goes once that is over.
    if (m_receiver) {
        // Deletion waits for the event loop, so the connection is cut now to keep further events
        // from take().
        m_receiver->disconnect(this);
        m_receiver->deleteLater();
    }
    m_receiver = nullptr;
    m_reached.reset();
    m_active = false;
    m_summary.clear();
    m_rows->setShade(nullptr);
    emit changed();
}

void TreeShade::take(const std::string& entry)
{
    const std::vector<std::string> f = splitTabs(entry);
    if (!m_started) {
        std::size_t pages = 0, reached = 0, keys = 0, dummy = 0;
        if (f.size() != 6 || f[0] != "summary" || !number(f[1], pages) || !number(f[2], dummy) ||
            !number(f[3], dummy) || !number(f[4], reached) || !number(f[5], keys) || reached > pages ||
            reached > m_maxPages) {
            const std::string keysCopy = m_keys;
            stop();
            // Set after stop(), which empties the summary.
            m_summary = QStringLiteral("The host could not tell what %1 can reach.").arg(keysText(keysCopy));
            emit changed();
            return;
        }
        m_started = true;
        m_expected = reached;
        m_keysLeft = keys;
        const QLocale locale(QLocale::English);
        m_done = QStringLiteral("Shaded for %1: %2 of %3 pages reached.")
                     .arg(keysText(m_keys), locale.toString(static_cast<qulonglong>(reached)),
                          locale.toString(static_cast<qulonglong>(pages)));
    } else if (f.size() == 2 && f[0] == "key" && m_keysLeft > 0) {
        --m_keysLeft;
    } else if (f.size() == 3 && f[0] == "page" && m_expected > 0) {
        m_reached->insert(f[1]);
        --m_expected;
    } else {
        return;
    }
    // A summary with 0 pages reached gets here at once and hands over an empty set. Testing
    // m_active keeps key entries that come later from handing the set over again.
    if (m_expected == 0 && !m_active) {
        m_active = true;
        m_summary = m_done;
        m_rows->setShade(m_reached);
        emit changed();
    }
}
