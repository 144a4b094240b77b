/*
 * Maps the program's requests onto the calls of HostLibrary, and takes apart again the
 * file-transfer command that RequestFile builds.
 */
#include "host/Exchange.h"

#include "host/HostEventReceiver.h"

namespace {
constexpr char NoPayload[2] = {0, 0};
}

std::string SendCommand(HostLibrary& host, const std::string& command)
{
    // HostConnector leaves the body empty for length 0, so it does not read these two bytes.
    return host.swrtdpkv(command, 0, std::string_view(NoPayload, sizeof NoPayload));
}

std::string SendRecord(HostLibrary& host, const std::string& command, std::string_view payload, std::int16_t length)
{
    return host.swrtdpkv(command, length, payload);
}

bool RequestRecord(HostLibrary& host, const std::string& command, std::int16_t length, char* buffer)
{
    return host.sreadpk(command, length, buffer) != 0;
}

std::string RequestText(HostLibrary& host, const std::string& command)
{
    return host.sreadpkv(command);
}

std::string RequestFile(HostLibrary& host, const std::string& localName, const std::string& verb,
                        const std::string& arguments)
{
    return RequestText(host, "(f=\"" + localName + "\")saf:" + verb + " " + arguments);
}

void StartListRequest(HostLibrary& host, const std::string& command, const std::string& keyword,
                      HostEventReceiver* receiver)
{
    // At most 1000 entries are asked for in one list.
    host.rgtdpk(command, host.wtspace(keyword), 1000, receiver);
}

std::optional<FileTransferCommand> ParseFileTransfer(std::string_view command)
{
    constexpr std::string_view open = "(f=\"";
    if (!command.starts_with(open))
        return std::nullopt;
    // The first quote followed by a parenthesis ends the name, so a name cannot contain that pair.
    const auto close = command.find("\")", open.size());
    if (close == std::string_view::npos)
        return std::nullopt;
    // In (f="A.ICO")saf:get 7 the name starts at 4 and close is 9, which gives A.ICO; the command
    // starts at 11.
    return FileTransferCommand{std::string(command.substr(open.size(), close - open.size())),
                               std::string(command.substr(close + 2))};
}
