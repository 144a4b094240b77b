#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "host/LocalFiles.h"
#include "host/RemoteHost.h"

#include <QCoreApplication>
#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

// The editor's side of the wire against a host whose every byte is the input:
// a loopback peer sends the input as it is, and the editor logs in and makes one
// call of each kind. Whatever comes, the files written are the ones asked for,
// inside the work folder and no larger than they can be; no part file is left;
// "Connection down" is posted at most once, never after "Session shutdown"; once
// the link is down no call reaches the host, and no new connection is made.
namespace {

namespace fs = std::filesystem;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Scratch
{
    fs::path dir;
    int listener = -1;
    quint16 port = 0;
};

Scratch& scratch()
{
    static Scratch* s = [] {
        auto* made = new Scratch;
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/treewright-fuzz-remote-XXXXXX";
        check(::mkdtemp(name.data()) != nullptr);
        made->dir = name;
        made->listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        check(::bind(made->listener, reinterpret_cast<sockaddr*>(&a), length) == 0);
        check(::listen(made->listener, 4) == 0);
        check(::getsockname(made->listener, reinterpret_cast<sockaddr*>(&a), &length) == 0);
        made->port = ntohs(a.sin_port);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch().dir, ignored);
        });
        return made;
    }();
    return *s;
}

bool pendingConnection(int listener)
{
    pollfd p{listener, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// The host: sends the input, says it has no more, and reads what comes until the editor closes.
void serve(int listener, std::string bytes)
{
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1)
        return;
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        at += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Scratch& s = scratch();
    const fs::path work = s.dir / "work";
    const fs::path run = work / "run";
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(run);
    const QString before = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(run.string()));

    std::thread host(serve, s.listener, std::string(reinterpret_cast<const char*>(data), size));
    QStringList seen;
    {
        RemoteEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = s.port;
        e.home = QString::fromStdString((work / "home").string());
        e.connectTimeoutMs = 2000;
        e.replyTimeoutMs = 300;
        RemoteHost remote(e);
        HostEventReceiver receiver;
        QObject::connect(&receiver, &HostEventReceiver::hostEvent, [&seen](const QString& text, int) { seen << text; });
        QString message;
        const bool in = remote.logIn("fuzz", "pw", &message) == RemoteHost::Login::Ok;
        if (in && remote.regapp("ZORVA", &receiver) != 0) {
            bool down = false;
            // Each call, then what the host pushed; a call after the link went down sends nothing.
            const auto step = [&](auto&& call) {
                const bool wasDown = down;
                call();
                QCoreApplication::processEvents();
                down = down || remote.connected() == 0;
                if (wasDown)
                    check(!pendingConnection(s.listener));
            };
            step([&] { RequestText(remote, "sa:anything"); });
            step([&] {
                std::string record(PageRecord::Size, '\0');
                remote.sreadpk("sa:getpage CTOP", static_cast<std::int16_t>(record.size()), record.data());
            });
            step([&] {
                const std::string name = RequestFile(remote, "X.ICO", "geticon", "X.ICO");
                check(name.empty() || name == "X.ICO");
            });
            step([&] {
                const std::string name = RequestFile(remote, "../DEMO/T.TRE", "buildtree", "C");
                check(name.empty() || name == "../DEMO/T.TRE");
            });
            step([&] { remote.rgtdpk("sa:agent 000", "agent ", 5, &receiver); });
            step([&] {
                HostStatusRecord status;
                remote.systat(status);
            });
            step([&] { check(!down || RequestText(remote, "sa:anything").empty()); });
            remote.unrapp();
        }
        QCoreApplication::processEvents();
    }
    host.join();
    check(!pendingConnection(s.listener));
    check(seen.count(QStringLiteral("Connection down")) <= 1);
    const qsizetype shutdown = seen.indexOf(QStringLiteral("Session shutdown"));
    if (shutdown >= 0)
        check(!seen.mid(shutdown).contains(QStringLiteral("Connection down")));

    // Only the files asked for, each no larger than it can be, and no part file.
    const std::set<fs::path> allowed = {run / "X.ICO", work / "DEMO" / "T.TRE"};
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
        if (!entry.is_regular_file())
            continue;
        check(allowed.contains(entry.path()));
        const auto bytes = entry.file_size();
        check(entry.path().filename() == "X.ICO" ? bytes <= hostfiles::MaxIconFileBytes
                                                 : bytes <= hostfiles::MaxTreeFileBytes);
    }
    QDir::setCurrent(before);
    return 0;
}
