/*
 * Stands between the code under test and another host library. The four calls that carry a command
 * add to one log, in call order, before they are passed on; the others pass straight through and
 * leave no entry. Tests then look at the log whole, by command prefix or by transfer verb. Nothing
 * here empties it, so counts run from construction unless the test clears it.
 */
#pragma once

#include "host/Exchange.h"
#include "host/HostLibrary.h"

#include <algorithm>
#include <string>
#include <vector>

// Hands every call on to a real host library and notes each command sent, with
// its payload (empty for the calls that send none).
class RecordingHost : public HostLibrary
{
public:
    // Keeps only a reference, so inner must outlive this object.
    explicit RecordingHost(HostLibrary& inner) : m_inner(inner) {}

    struct Sent
    {
        std::string command;
        std::string payload;
    };
    std::vector<Sent> sent;

    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        for (const Sent& s : sent)
            out.push_back(s.command);
        return out;
    }
    // Matches by prefix, so a command is counted whatever arguments follow, but so is a longer
    // command that begins the same way.
    int count(const std::string& prefix) const
    {
        return static_cast<int>(
            std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.command.starts_with(prefix); }));
    }
    bool sentAny(const std::string& prefix) const { return count(prefix) > 0; }
    // File transfers counted by their verb: "saf:geticon".
    int transfers(const std::string& verb) const
    {
        // Commands that do not parse as a file transfer are skipped, even if their text contains
        // the verb.
        return static_cast<int>(std::count_if(sent.begin(), sent.end(), [&](const Sent& s) {
            const auto t = ParseFileTransfer(s.command);
            return t && t->command.starts_with(verb);
        }));
    }

    std::int16_t regapp(const std::string& name, HostEventReceiver* receiver) override
    {
        return m_inner.regapp(name, receiver);
    }
    std::string homedir() override { return m_inner.homedir(); }
    std::int16_t connected() override { return m_inner.connected(); }
    void freeup() override { m_inner.freeup(); }
    void unrapp() override { m_inner.unrapp(); }
    std::string swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload) override
    {
        // A negative length notes the whole payload; otherwise it is cut to length, so "HELLO"
        // with length 3 is noted as "HEL". A length past the end notes just what is there. The
        // inner host still gets both arguments unchanged.
        sent.push_back(
            {command, std::string(length >= 0 ? payload.substr(0, static_cast<std::size_t>(length)) : payload)});
        return m_inner.swrtdpkv(command, length, payload);
    }
    std::int16_t sreadpk(const std::string& command, std::int16_t length, char* buffer) override
    {
        sent.push_back({command, {}});
        return m_inner.sreadpk(command, length, buffer);
    }
    std::string sreadpkv(const std::string& command) override
    {
        sent.push_back({command, {}});
        return m_inner.sreadpkv(command);
    }
    std::int16_t rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                        HostEventReceiver* receiver) override
    {
        // The prefix and number are passed on but not noted.
        sent.push_back({command, {}});
        return m_inner.rgtdpk(command, prefix, number, receiver);
    }
    std::string wtspace(const std::string& keyword) override { return m_inner.wtspace(keyword); }
    std::string cbkrspv() override { return m_inner.cbkrspv(); }
    std::string sysrno(const std::string& field) override { return m_inner.sysrno(field); }
    void systat(HostStatusRecord& record) override { m_inner.systat(record); }
    void rterr(std::int16_t number, const std::string& message) override { m_inner.rterr(number, message); }

private:
    HostLibrary& m_inner;
};
