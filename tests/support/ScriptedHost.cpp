/*
 * Replies wait in one queue per exact command text, and flags on each reply tell which kind of
 * call may use it. Tests fill the queues first; the host calls then log themselves and take the
 * next reply. Lists for rgtdpk are kept apart and reach the receiver as events through the same
 * event queue that raise() uses and cbkrspv() reads.
 */
#include "support/ScriptedHost.h"

#include "host/Exchange.h"

#include <algorithm>
#include <fstream>

void ScriptedHost::answer(const std::string& command, const std::string& reply)
{
    // Leaves the record and file flags off, so the same entry makes sreadpk return 0 and a file
    // transfer return an empty name.
    m_replies[command].push_back(Reply{reply});
}

void ScriptedHost::answerRecord(const std::string& command, const std::string& bytes)
{
    m_replies[command].push_back(Reply{bytes, true});
}

void ScriptedHost::refuseRecord(const std::string& command)
{
    m_replies[command].push_back(Reply{{}, true, true});
}

void ScriptedHost::answerFile(const std::string& verbAndArguments, const std::string& contents)
{
    // Stored under the command that ParseFileTransfer extracts, with no local name in the key, so
    // the reply serves whatever local file the caller picks.
    m_replies["saf:" + verbAndArguments].push_back(Reply{contents, false, false, true});
}

void ScriptedHost::answerList(const std::string& command, const std::vector<std::string>& replies)
{
    // Replaces an earlier list for the command instead of queueing behind it.
    m_lists[command] = replies;
}

void ScriptedHost::raise(const std::string& eventText)
{
    m_events.post(receiver, eventText);
}

// Holds one element per logged call: regapp gives its application name, and calls without a
// command, such as homedir, give an empty string.
std::vector<std::string> ScriptedHost::commands() const
{
    std::vector<std::string> out;
    for (const auto& call : calls)
        out.push_back(call.command);
    return out;
}

// With "A" and "B" queued, three calls give A, B, B. A popped reply is moved out of the queue's
// reach into m_taken, so the returned pointer holds only until the next call.
const ScriptedHost::Reply* ScriptedHost::next(const std::string& command)
{
    auto it = m_replies.find(command);
    if (it == m_replies.end() || it->second.empty())
        return nullptr;
    auto& queue = it->second;
    if (queue.size() > 1) {
        m_taken = queue.front();
        queue.pop_front();
        return &m_taken;
    }
    return &queue.front();
}

std::int16_t ScriptedHost::regapp(const std::string& applicationName, HostEventReceiver* r)
{
    calls.push_back(Call{"regapp", applicationName, 0, {}});
    receiver = r;
    return registerResult;
}

std::string ScriptedHost::homedir()
{
    calls.push_back(Call{"homedir", {}, 0, {}});
    return home;
}

std::int16_t ScriptedHost::connected()
{
    calls.push_back(Call{"connected", {}, 0, {}});
    return isConnected;
}

void ScriptedHost::freeup()
{
    calls.push_back(Call{"freeup", {}, 0, {}});
    freed = true;
}

void ScriptedHost::unrapp()
{
    calls.push_back(Call{"unrapp", {}, 0, {}});
    unregistered = true;
}

std::string ScriptedHost::swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload)
{
    calls.push_back({"swrtdpkv", command, length, std::string(payload)});
    const Reply* reply = next(command);
    return reply ? reply->text : std::string();
}

std::int16_t ScriptedHost::sreadpk(const std::string& command, std::int16_t length, char* buffer)
{
    calls.push_back({"sreadpk", command, length, {}});
    const Reply* reply = next(command);
    // The test for a negative length must come before the cast to size_t below, which would turn
    // it into a huge count.
    if (!reply || !reply->record || reply->refused || length < 0)
        return 0;
    // With length 5, "ABC" is followed by two zero bytes; with length 4, "ABCDEF" is cut to "ABCD"
    // and gets no terminator.
    const auto n = std::min<std::size_t>(reply->text.size(), static_cast<std::size_t>(length));
    std::copy_n(reply->text.begin(), n, buffer);
    std::fill(buffer + n, buffer + length, '\0');
    return 1;
}

std::string ScriptedHost::sreadpkv(const std::string& command)
{
    calls.push_back({"sreadpkv", command, 0, {}});
    if (auto transfer = ParseFileTransfer(command)) {
        const Reply* reply = next(transfer->command);
        // A reply not scripted as a file is still used up here, and no local file is created.
        if (!reply || !reply->file)
            return {};
        std::ofstream out(transfer->localName, std::ios::binary | std::ios::trunc);
        out << reply->text;
        return out ? transfer->localName : std::string();
    }
    const Reply* reply = next(command);
    return reply ? reply->text : std::string();
}

std::int16_t ScriptedHost::rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                                  HostEventReceiver* r)
{
    calls.push_back({"rgtdpk", command, number, prefix});
    // The list is not used up, so repeating the command posts all its replies again. Without a
    // list the call still returns 1 and posts nothing.
    auto it = m_lists.find(command);
    if (it != m_lists.end()) {
        for (const auto& reply : it->second)
            m_events.post(r, "Packet received", reply);
    }
    return 1;
}

std::string ScriptedHost::wtspace(const std::string& keyword)
{
    calls.push_back(Call{"wtspace", keyword, 0, {}});
    return "WT:" + keyword;
}

std::string ScriptedHost::cbkrspv()
{
    return m_events.current();
}

std::string ScriptedHost::sysrno(const std::string& field)
{
    calls.push_back(Call{"sysrno", field, 0, {}});
    return systemName;
}

void ScriptedHost::systat(HostStatusRecord& record)
{
    calls.push_back(Call{"systat", {}, 0, {}});
    record = HostStatusRecord{};
    // Cuts a system name that is longer than the field; after a shorter one the rest keeps its
    // freshly initialised value.
    std::copy_n(systemName.begin(), std::min<std::size_t>(systemName.size(), record.sysname.size()),
                record.sysname.begin());
}

void ScriptedHost::rterr(std::int16_t number, const std::string& message)
{
    calls.push_back(Call{"rterr", message, number, {}});
    errors.emplace_back(number, message);
}
