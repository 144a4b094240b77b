#pragma once

#include "host/HostLibrary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class HostEventReceiver;

// The six ways the program asks the host for something. Each is one blocking
// library call; the command text is handed over exactly as built.

// No payload: length 0 with a dummy 16-bit 0.
std::string SendCommand(HostLibrary& host, const std::string& command);
// A record of length bytes, or a text with length -1.
std::string SendRecord(HostLibrary& host, const std::string& command, std::string_view payload, std::int16_t length);
// True when the host wrote a reply record of length bytes into buffer; on false
// the buffer is not to be read.
bool RequestRecord(HostLibrary& host, const std::string& command, std::int16_t length, char* buffer);
// The reply text, empty when there is none.
std::string RequestText(HostLibrary& host, const std::string& command);
// Asks the host to transfer a file into localName: (f="NAME")saf:VERB ARGS.
// A non-empty result names the file written.
std::string RequestFile(HostLibrary& host, const std::string& localName, const std::string& verb,
                        const std::string& arguments);
// The replies arrive later as "Packet received" events on the receiver.
void StartListRequest(HostLibrary& host, const std::string& command, const std::string& keyword,
                      HostEventReceiver* receiver);

// Typed forms for the fixed records.
template <typename Record>
std::string SendRecord(HostLibrary& host, const std::string& command, const Record& record)
{
    return SendRecord(host, command, record.toBytes(), static_cast<std::int16_t>(Record::Size));
}

template <typename Record>
bool RequestRecord(HostLibrary& host, const std::string& command, Record& record)
{
    std::string buffer(Record::Size, '\0');
    if (!RequestRecord(host, command, static_cast<std::int16_t>(Record::Size), buffer.data()))
        return false;
    record = Record::decode(buffer.data());
    return true;
}

// The parts of a file-transfer command, for the libraries that carry it out.
struct FileTransferCommand
{
    std::string localName; // as the program chose it, between the quotes
    std::string command;   // what follows the closing parenthesis: "saf:VERB ARGS"
};
std::optional<FileTransferCommand> ParseFileTransfer(std::string_view command);
