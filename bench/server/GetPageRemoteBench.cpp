// "sa:getpage" on random pages of a large host over loopback, through the real
// client library to a real treewright-host, beside a raw TCP request/reply of
// the same sizes answered by a process that only copies bytes, in the same run.
//
// The host is grown through the agent's own commands on /dev/shm (about 2.5
// minutes for 2,000,000 pages) and deleted at the end; TREEWRIGHT_GETPAGE_GROWN
// names a grown file to copy instead, TREEWRIGHT_GETPAGE_PAGES its size
// (2,000,000). The editor's end runs on the first core this process may use,
// the server (and the raw echo) on the second: taskset -c 4,5 bench_getpage_remote.
// --port=N serves on port N (default: any free one).
//
// Both pairs read the same run of random pages in turns of 200 round trips,
// their order alternating; every page of the run is read once before timing,
// so the figure is a server that has been serving a while; the first pass is
// printed beside it.

#include "../e2e/HostGrower.h"

#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "host/RemoteHost.h"
#include "records/FieldText.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include "RawEcho.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double Goal = 0.9;
constexpr std::size_t Names = 1 << 18;
constexpr int Turn = 200;

int g_port = 0;

long grownPages()
{
    const char* env = std::getenv("TREEWRIGHT_GETPAGE_PAGES");
    return env && *env ? std::atol(env) : 2'000'000;
}

// Every thread of a process (and so those it starts later) on one core.
bool placeProcess(pid_t pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(dir.c_str());
    if (!tasks)
        return false;
    bool all = true;
    while (const dirent* e = ::readdir(tasks))
        if (e->d_name[0] != '.')
            all = sched_setaffinity(static_cast<pid_t>(std::atoi(e->d_name)), sizeof set, &set) == 0 && all;
    ::closedir(tasks);
    return all;
}

// treewright-host serving the grown host, with one account.
class Server
{
public:
    Server()
    {
        const fs::path shm = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        m_dir = shm / ("treewright-getpage-remote-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        const fs::path db = m_dir / "menu.db";
        const char* given = std::getenv("TREEWRIGHT_GETPAGE_GROWN");
        if (given && *given) {
            fs::copy_file(given, db);
        } else {
            std::fprintf(stderr, "growing a host of %ld pages in %s\n", pages, m_dir.c_str());
            const std::string error = GrowHost(db.string(), pages, true);
            if (!error.empty()) {
                std::fprintf(stderr, "cannot grow the host: %s\n", error.c_str());
                return;
            }
        }
        const QString dbArg = QString::fromStdString(db.string());
        QProcess add;
        add.start(QStringLiteral(TREEWRIGHT_HOST_BIN),
                  {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"), dbArg,
                   QStringLiteral("--hash-cost"), QStringLiteral("minimum"), QStringLiteral("u0")});
        add.waitForStarted();
        add.write("pw\n");
        add.closeWriteChannel();
        add.waitForFinished(-1);
        const QString logPath = QString::fromStdString((m_dir / "serve.log").string());
        m_serve.setStandardErrorFile(logPath);
        m_serve.start(QStringLiteral(TREEWRIGHT_HOST_BIN),
                      {QStringLiteral("serve"), QStringLiteral("--db"), dbArg, QStringLiteral("--listen"),
                       QStringLiteral("127.0.0.1:%1").arg(g_port), QStringLiteral("--hash-cost"),
                       QStringLiteral("minimum")});
        m_serve.waitForStarted();
        static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
        QDeadlineTimer deadline(60000);
        while (m_port == 0 && !deadline.hasExpired() && m_serve.state() == QProcess::Running) {
            QThread::msleep(20);
            QFile log(logPath);
            if (!log.open(QIODevice::ReadOnly))
                continue;
            const auto m = listening.match(QString::fromLatin1(log.readAll()));
            if (m.hasMatch())
                m_port = static_cast<quint16>(m.captured(1).toUInt());
        }
    }
    ~Server()
    {
        m_serve.kill();
        m_serve.waitForFinished();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    quint16 port() const { return m_port; }
    pid_t pid() const { return static_cast<pid_t>(m_serve.processId()); }
    std::unique_ptr<RemoteHost> connect(HostEventReceiver* receiver) const
    {
        RemoteEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = m_port;
        e.home = QString::fromStdString((m_dir / "home").string());
        auto host = std::make_unique<RemoteHost>(e);
        QString message;
        if (host->logIn("u0", "pw", &message) != RemoteHost::Login::Ok)
            return nullptr;
        host->regapp("ZORVA", receiver);
        return host;
    }

    const long pages = grownPages();

private:
    fs::path m_dir;
    QProcess m_serve;
    quint16 m_port = 0;
};

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RandomGetPageBesideRawTcp(benchmark::State& state)
{
    Server server;
    if (server.port() == 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::vector<int> cores;
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE && cores.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cores.push_back(cpu);
    if (cores.size() < 2) {
        state.SkipWithError("give this process two cores (taskset -c A,B)");
        return;
    }
    HostEventReceiver receiver;
    auto remote = server.connect(&receiver);
    if (!remote) {
        state.SkipWithError("cannot log in");
        return;
    }
    RawEcho raw;
    // The editor's end on one core, each answering process on the other.
    if (!placeProcess(::getpid(), cores[0]) || !placeProcess(server.pid(), cores[1]) ||
        !placeProcess(raw.pid(), cores[1])) {
        state.SkipWithError("cannot place the pairs on these cores");
        return;
    }
    std::mt19937 random(17);
    std::uniform_int_distribution<long> anyPage(1, server.pages - 1);
    std::vector<std::string> commands;
    for (std::size_t i = 0; i < Names; ++i)
        commands.push_back("sa:getpage C" + PadField(GrownPageName(anyPage(random)), 16));

    char buffer[265];
    std::int64_t errors = 0;
    std::size_t at = 0;
    const auto ours = [&](int n) {
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i, ++at)
            if (!RequestRecord(*remote, commands[at % Names], 265, buffer))
                ++errors;
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
    };
    const auto theirs = [&](int n) {
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            if (!raw.roundTrip())
                ++errors;
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
    };
    // The first pass: each page read for the first time since the server started.
    const double coldOurs = ours(static_cast<int>(Names));
    const double coldRaw = theirs(static_cast<int>(Names) / 8);
    std::vector<double> wireUs;
    std::vector<double> rawUs;
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst) {
            wireUs.push_back(ours(Turn));
            rawUs.push_back(theirs(Turn));
        } else {
            rawUs.push_back(theirs(Turn));
            wireUs.push_back(ours(Turn));
        }
        oursFirst = !oursFirst;
    }
    const double wireMin = *std::min_element(wireUs.begin(), wireUs.end());
    const double rawMin = *std::min_element(rawUs.begin(), rawUs.end());
    const double wireMedian = median(wireUs);
    const double rawMedian = median(rawUs);
    state.counters["wire_us"] = wireMedian;
    state.counters["raw_us"] = rawMedian;
    state.counters["raw_over_wire"] = rawMedian / wireMedian;
    state.counters["errors"] = static_cast<double>(errors);
    std::printf("\nrandom getpage on %ld pages over loopback (client on core %d, server on core %d), "
                "%zu turns of %d round trips:\n"
                "  getpage  min %6.1f us  median %6.1f us   (first pass %6.1f us)\n"
                "  raw TCP  min %6.1f us  median %6.1f us   (first pass %6.1f us)\n"
                "  getpage/raw throughput: median %.2fx, min %.2fx (first pass %.2fx); %lld errors; "
                "goal at least %.1fx: %s\n",
                server.pages, cores[0], cores[1], wireUs.size(), Turn, wireMin, wireMedian, coldOurs, rawMin, rawMedian,
                coldRaw, rawMedian / wireMedian, rawMin / wireMin, coldRaw / coldOurs, static_cast<long long>(errors),
                Goal, rawMedian / wireMedian >= Goal && errors == 0 ? "met" : "NOT met");
}
BENCHMARK(BM_RandomGetPageBesideRawTcp)->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--port=", 7) == 0)
            g_port = std::atoi(argv[i] + 7);
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
