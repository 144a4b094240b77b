#pragma once

#include "host/HostEventReceiver.h"
#include "host/HostLibrary.h"
#include "host/LocalFiles.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What every connector does alike, whatever carries its requests: what the
// program hands over is vetted before anything is asked, a transferred file is
// written here, the host's name is vetted before it reaches a local path, and
// events reach the program through one queue. A connector carries the requests
// that pass, their texts cut at the first NUL, only while it is registered.
class HostConnector : public HostLibrary
{
public:
    // Carried to the host once vetted.

    // "saf:uploadicon" with a text payload reads the named local file and sends
    // its name and bytes.
    std::string swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload) final;
    std::int16_t sreadpk(const std::string& command, std::int16_t length, char* buffer) final;
    // A file transfer writes below the current directory (at most one ".." above
    // it, "\" or "/" separators), stamps the file with the host's time and
    // returns the path written, with "/" separators.
    std::string sreadpkv(const std::string& command) final;
    // number caps the replies (none when not positive); each reply becomes a
    // "Packet received" event after this call returns. 1: started, 0: not.
    std::int16_t rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                        HostEventReceiver* receiver) final;
    void systat(HostStatusRecord& record) final;

    // Answered on this side.

    // The keyword itself: the list request carries its own command.
    std::string wtspace(const std::string& keyword) final;
    std::string cbkrspv() final;
    // The field when it is a short plain name, else the host's own when it is, else "HOST".
    std::string sysrno(const std::string& field) final;
    void rterr(std::int16_t number, const std::string& message) final;
    void setTransferProgress(TransferProgress progress) final { m_progress = std::move(progress); }

    // The last error: the one given to rterr, or one the connector met since.
    std::int16_t lastErrorNumber() const { return m_errorNumber; }
    std::string lastErrorMessage() const { return m_errorMessage; }
    // What waits to be raised on the program's receivers.
    const HostEventQueue& waitingEvents() const { return m_events; }

protected:
    // Takes a transferred file's bytes in order, part by part; false when they cannot
    // be kept, which ends the transfer.
    using FileSink = std::function<bool(std::string_view part)>;
    struct HostStatus
    {
        std::string title;
        int sessions = 0;
        bool lockHeld = false;
    };

    // The most bytes a transferred file can have, by its verb: an icon the icon
    // limit, a tree file what the most pages the editor shows can take.
    static std::uint64_t transferLimit(std::string_view command);
    // Between two parts: false when the program cancelled the transfer.
    bool transferGoesOn(std::uint64_t done, std::uint64_t size) const { return !m_progress || m_progress(done, size); }

    bool registered() const { return m_registered; }
    void setRegistered(bool registered) { m_registered = registered; }
    // As the host gave it; sysrno vets it.
    void setSystemName(std::string name) { m_systemName = std::move(name); }
    void setLastError(std::string message) { m_errorMessage = std::move(message); }
    HostEventQueue& events() { return m_events; }

private:
    // The reply text, or a reason in words.
    virtual std::string write(const std::string& command, std::int16_t length, std::string data) = 0;
    virtual std::string upload(hostfiles::UploadFile file) = 0;
    // The reply record, checked against length here; nothing when the host gave none.
    virtual std::optional<std::string> readRecord(const std::string& command, std::int16_t length) = 0;
    virtual std::string readText(const std::string& command) = 0;
    // command is "saf:VERB ARGS"; the local name was checked and is not sent. The
    // file's bytes go to sink as they come; the host's time stamp (Unix seconds, within
    // stampInRange) once they all came and sink took them.
    virtual std::optional<std::int64_t> fetchFile(const std::string& command, const FileSink& sink) = 0;
    // True when started: the entries go to receiver through events().
    virtual bool startList(const std::string& command, const std::string& prefix, std::int16_t number,
                           HostEventReceiver* receiver) = 0;
    virtual std::optional<HostStatus> status() = 0;

    bool m_registered = false;
    std::string m_systemName;
    HostEventQueue m_events;
    std::int16_t m_errorNumber = 0;
    std::string m_errorMessage;
    TransferProgress m_progress;
};
