#include "host/HostScope.h"

#include "host/Exchange.h"

namespace {
// A host's text for a title or a line: bounded, and printable only.
std::string shown(std::string text)
{
    if (text.size() > 160)
        text.resize(160);
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            c = '?';
    }
    return text;
}
} // namespace

HostScope AskHostScope(HostLibrary& host)
{
    const std::string reply = SendCommand(host, "sa:scope");
    constexpr std::string_view prefix = "Branches ";
    if (!reply.starts_with(prefix))
        return {};
    return HostScope{false, shown(reply.substr(prefix.size()))};
}

std::string OutsideReason(HostLibrary& host, char view, const std::string& name)
{
    const std::string reply = SendCommand(host, "sa:scope " + std::string(1, view) + name);
    // Only the host's own refusal of scope makes a page read-only: an older host
    // answers "Unknown command", and a page it cannot find is no one's branch.
    if (!reply.starts_with("Outside your branch"))
        return {};
    return shown(reply);
}
