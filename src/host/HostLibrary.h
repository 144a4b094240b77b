#pragma once

#include "records/Records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class HostEventReceiver;

// The host client library: every contact with the host goes through one of
// these operations. Texts are host bytes (Latin-1). Each call returns once done
// (a remote library keeps the windows painting meanwhile, without user input);
// events reach the registered receiver on the UI thread, never inside a call. homedir and regapp come before any other
// call, unrapp last.
class HostLibrary
{
public:
    virtual ~HostLibrary() = default;

    // Not 0: registered.
    virtual std::int16_t regapp(const std::string& applicationName, HostEventReceiver* receiver) = 0;
    // The client's home directory; empty: none.
    virtual std::string homedir() = 0;
    // Not 0: connected to the host.
    virtual std::int16_t connected() = 0;
    virtual void freeup() = 0;
    virtual void unrapp() = 0;

    // Sends the command with a payload of length bytes (length -1: payload is a
    // text) and returns the host's reply.
    virtual std::string swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload) = 0;
    // Not 0: a reply record of length bytes was written into buffer.
    virtual std::int16_t sreadpk(const std::string& command, std::int16_t length, char* buffer) = 0;
    // The reply text; for a file transfer the name of the file written, empty on failure.
    virtual std::string sreadpkv(const std::string& command) = 0;
    // Starts a list request; each reply arrives as a "Packet received" event.
    virtual std::int16_t rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                                HostEventReceiver* receiver) = 0;
    // The prefix text handed to rgtdpk for a keyword ("agent " or "module ").
    virtual std::string wtspace(const std::string& keyword) = 0;
    // Inside an event: the text of the reply that raised it.
    virtual std::string cbkrspv() = 0;

    // The host system's name for local file and directory names; field is empty
    // or the sysname field of the status record.
    virtual std::string sysrno(const std::string& field) = 0;
    virtual void systat(HostStatusRecord& record) = 0;

    // The file-name part and the directory part (with its final separator) of a
    // local path in the platform's syntax.
    virtual std::string fnpart(const std::string& path);
    virtual std::string pppart(const std::string& path);

    // Signals an error to the caller of the file dialog.
    virtual void rterr(std::int16_t number, const std::string& message) = 0;

    // Told between the parts of a file transfer how far it came, and again now and
    // then while a part is awaited; false cancels it. While it runs, user input
    // reaches the windows (its Cancel). Empty: none. A library that transfers in one
    // piece never calls it.
    using TransferProgress = std::function<bool(std::uint64_t done, std::uint64_t size)>;
    virtual void setTransferProgress(TransferProgress progress);
};
