#pragma once

#include "host/HostEventReceiver.h"
#include "host/HostLibrary.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

// A HostLibrary that answers from a script and records every call, for replies
// the real host would never give. Replies are kept per exact command text; each
// call takes the next one, and the last one stays for later calls. A command
// with no script gets an empty reply (or 0 from sreadpk).
class ScriptedHost : public HostLibrary
{
public:
    struct Call
    {
        std::string operation; // "swrtdpkv", "sreadpk", "sreadpkv", "rgtdpk", ...
        std::string command;
        int length = 0;
        std::string payload; // the payload bytes; for rgtdpk the prefix text
    };

    // Text replies for swrtdpkv and sreadpkv.
    void answer(const std::string& command, const std::string& reply);
    // A record for sreadpk (result 1); its bytes are cut or zero-filled to the buffer length.
    void answerRecord(const std::string& command, const std::string& bytes);
    // sreadpk fails (result 0) for this command.
    void refuseRecord(const std::string& command);
    // A file transfer writes contents into the named local file and replies with its name.
    void answerFile(const std::string& verbAndArguments, const std::string& contents);
    // rgtdpk posts one "Packet received" event per reply.
    void answerList(const std::string& command, const std::vector<std::string>& replies);
    // Raises an event on the registered receiver, as the library would.
    void raise(const std::string& eventText);

    std::vector<Call> calls;
    std::vector<std::string> commands() const;

    std::string home = "/tmp";
    std::int16_t isConnected = 1;
    std::int16_t registerResult = 1;
    std::string systemName = "DEMO";
    HostEventReceiver* receiver = nullptr;
    bool freed = false;
    bool unregistered = false;

    std::int16_t regapp(const std::string& applicationName, HostEventReceiver* receiver) override;
    std::string homedir() override;
    std::int16_t connected() override;
    void freeup() override;
    void unrapp() override;
    std::string swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload) override;
    std::int16_t sreadpk(const std::string& command, std::int16_t length, char* buffer) override;
    std::string sreadpkv(const std::string& command) override;
    std::int16_t rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                        HostEventReceiver* receiver) override;
    std::string wtspace(const std::string& keyword) override;
    std::string cbkrspv() override;
    std::string sysrno(const std::string& field) override;
    void systat(HostStatusRecord& record) override;
    void rterr(std::int16_t number, const std::string& message) override;

    std::vector<std::pair<int, std::string>> errors; // from rterr

private:
    struct Reply
    {
        std::string text;
        bool record = false;
        bool refused = false;
        bool file = false;
    };
    const Reply* next(const std::string& command);

    std::map<std::string, std::deque<Reply>> m_replies;
    std::map<std::string, std::vector<std::string>> m_lists;
    Reply m_taken;
    HostEventQueue m_events;
};
