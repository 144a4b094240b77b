/*
 * Checks what the program hands over and passes it to the private virtual functions that a derived
 * connector supplies. While unregistered, a send gets a message in words, and reads and list
 * requests get 0 or an empty text. A file transfer streams from fetchFile through a lambda into a
 * StampedFile, which takes its final name only once the host's time stamp has come. The calls for
 * keyword, current reply, system name and error answer from state kept here and ask the host
 * nothing.
 */
#include "host/HostConnector.h"

#include "host/Exchange.h"
#include "records/FieldText.h"

#include <algorithm>
#include <cstring>

using namespace hostfiles;

namespace {

const std::string NotRegistered = "Not registered with the host";

} // namespace

std::string HostConnector::swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload)
{
    if (!m_registered)
        return NotRegistered;
    // A length of 0 leaves body empty whatever the payload holds. A positive length takes exactly
    // that many bytes, NULs included: with length 4, a payload of 6 bytes loses its last 2.
    const std::string text = upToNul(command);
    std::string body;
    if (length == -1) {
        body = upToNul(payload);
    } else if (length > 0) {
        if (payload.size() < static_cast<std::size_t>(length))
            return "The data sent is shorter than its length";
        body.assign(payload.substr(0, static_cast<std::size_t>(length)));
    } else if (length < -1) {
        return "The data sent has an invalid length";
    }
    if (TrimRight(text) == "saf:uploadicon") {
        if (length != -1)
            return "The icon file must be named as text";
        UploadFile file = readUploadFile(body);
        if (!file.error.empty())
            return file.error;
        return upload(std::move(file));
    }
    return write(text, length, std::move(body));
}

std::int16_t HostConnector::sreadpk(const std::string& command, std::int16_t length, char* buffer)
{
    if (!m_registered || length <= 0 || !buffer)
        return 0;
    const auto record = readRecord(upToNul(command), length);
    // The caller's buffer holds length bytes, so a longer record would overrun it and a shorter
    // one would leave its end unwritten.
    if (!record || record->size() != static_cast<std::size_t>(length))
        return 0;
    std::memcpy(buffer, record->data(), record->size());
    return 1;
}

std::string HostConnector::sreadpkv(const std::string& command)
{
    if (!m_registered)
        return {};
    const std::string text = upToNul(command);
    // The prefix alone decides that this is a transfer: one that does not parse fails here and is
    // not sent as a text request.
    if (!text.starts_with("(f="))
        return readText(text);
    const auto transfer = ParseFileTransfer(text);
    if (!transfer)
        return {};
    // The name is checked before anything is asked, and never leaves this side.
    const auto name = cleanLocalName(transfer->localName);
    if (!name)
        return {};
    // On each failing return below, the destructor removes the partial file.
    StampedFile file(localPath(*name));
    // Bounded here too, whatever the connector checked: more than a file can be is never written.
    const std::uint64_t limit = transferLimit(transfer->command);
    std::uint64_t written = 0;
    const auto time = fetchFile(transfer->command, [&](std::string_view part) {
        // Counted before writing: with a limit of 100 and parts of 60 and 50, the second makes 110
        // and is refused whole, which ends the transfer.
        written += part.size();
        return written <= limit && file.write(part);
    });
    if (!time || !file.commit(*time))
        return {};
    return *name;
}

std::uint64_t HostConnector::transferLimit(std::string_view command)
{
    // Without a blank, find gives npos and the whole command is the verb.
    const std::string_view verb = command.substr(0, command.find(' '));
    if (verb == "saf:geticon")
        return MaxIconFileBytes;
    if (verb == "saf:buildtree")
        return MaxTreeFileBytes;
    return MaxOtherFileBytes;
}

std::int16_t HostConnector::rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                                   HostEventReceiver* receiver)
{
    if (!m_registered || !receiver)
        return 0;
    return startList(upToNul(command), prefix, number, receiver) ? 1 : 0;
}

void HostConnector::systat(HostStatusRecord& record)
{
    // Cleared first, so that a host without an answer leaves no values of an earlier call.
    record = HostStatusRecord{};
    const auto host = status();
    if (!host)
        return;
    WriteField(record.sysname, sysrno({}));
    WriteField(record.title, host->title);
    // Capped before the cast: 40000 sessions would otherwise turn into -25536.
    record.sessions = static_cast<std::int16_t>(std::min(host->sessions, 32767));
    record.lockHeld = host->lockHeld ? -1 : 0;
}

std::string HostConnector::wtspace(const std::string& keyword)
{
    return keyword;
}

std::string HostConnector::cbkrspv()
{
    return m_events.current();
}

std::string HostConnector::sysrno(const std::string& field)
{
    // The fill at the end of a record field must go, since a blank is not allowed in a short name.
    const std::string given(TrimRight(upToNul(field)));
    if (isShortFileName(given))
        return given;
    // The host's own name reaches local paths: only a short plain name is taken.
    if (isShortFileName(m_systemName))
        return m_systemName;
    return "HOST";
}

void HostConnector::rterr(std::int16_t number, const std::string& message)
{
    m_errorNumber = number;
    m_errorMessage = message;
}
