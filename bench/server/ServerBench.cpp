// Round trips to a real treewright-host over loopback, each beside a raw TCP
// request/reply of the same sizes measured in the same run.
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "host/RemoteHost.h"
#include "records/FieldText.h"
#include "wire/StreamSocket.h"
#include "wire/Wire.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "RawEcho.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Times one getpage request several ways: through the full remote client, through a bare socket
// with prebuilt frames, through an embedded host, and beside a raw echo of equal sizes. Two
// further benchmarks put 50 sessions on the server at once. Most of them share the process behind
// host(), which main starts before anything is timed; a second host with a grown view starts only
// when the tree benchmark asks for it. Set-up failures travel as plain values (port 0, a null
// connection, false from a placement), which main or the benchmarks turn into an exit, a skip or
// an error count.
const std::string GetPage = [] {
    // The name goes in at its full 16 characters, padding included, so the command is 12 + 16 = 28
    // bytes, the length the raw echo's RequestBytes is built on.
    Field<16> name = blankField<16>();
    WriteField(name, "TOP");
    return "sa:getpage C" + std::string(name.begin(), name.end());
}();

constexpr int Sessions = 50;

// One treewright-host serving a demo database with one account per session.
class Host
{
public:
    // grownPages: view C grown to that many pages through the agent's own
    // commands (a wide tree of menus), before the sessions read.
    explicit Host(int grownPages = 0)
    {
        const QString db = m_dir.filePath(QStringLiteral("menu.db"));
        run({QStringLiteral("init"), QStringLiteral("--db"), db, QStringLiteral("--demo"),
             QStringLiteral("--no-account")});
        // The bound is inclusive, which gives 51 accounts: u0 to u49 for the readers, and u50 to
        // grow the pages and later to download the tree.
        for (int i = 0; i <= Sessions; ++i)
            run({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"), db,
                 QStringLiteral("--hash-cost"), QStringLiteral("minimum"), QStringLiteral("u%1").arg(i)},
                "pw\n");
        // A file, not a pipe: nobody reads a pipe while the benchmarks run.
        const QString logPath = m_dir.filePath(QStringLiteral("serve.log"));
        m_serve.setStandardErrorFile(logPath);
        // Port 0 leaves the choice of a free port to the system, so the real number has to be read
        // back from the log.
        m_serve.start(QStringLiteral(TREEWRIGHT_HOST_BIN),
                      {QStringLiteral("serve"), QStringLiteral("--db"), db, QStringLiteral("--listen"),
                       QStringLiteral("127.0.0.1:0"), QStringLiteral("--hash-cost"), QStringLiteral("minimum")});
        m_serve.waitForStarted();
        static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
        // Polls every 20 ms for at most ten seconds. If no port turns up, m_port stays 0, which
        // callers take as a failed start.
        QDeadlineTimer deadline(10000);
        while (m_port == 0 && !deadline.hasExpired()) {
            QThread::msleep(20);
            // Opened afresh and read from the beginning each time, because the server is still
            // appending to it.
            QFile log(logPath);
            if (!log.open(QIODevice::ReadOnly))
                continue;
            const auto m = listening.match(QString::fromLatin1(log.readAll()));
            if (m.hasMatch())
                m_port = static_cast<quint16>(m.captured(1).toUInt());
        }
        // Growing goes through the running server, so it must wait until the port is known.
        if (grownPages > 0 && m_port != 0) {
            QProcess grow;
            grow.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            grow.start(QStringLiteral("python3"),
                       {QStringLiteral(TREEWRIGHT_SOURCE_DIR "/bench/server/grow_host.py"), QString::number(m_port),
                        QStringLiteral("u%1").arg(Sessions), QStringLiteral("pw"), QString::number(grownPages)});
            grow.waitForStarted();
            // No time limit: a large page count can take longer than the 30 seconds QProcess waits
            // by default.
            grow.waitForFinished(-1);
            // A nonzero exit clears the port, so a half-grown tree is reported as a host that did
            // not start instead of being measured.
            if (grow.exitCode() != 0)
                m_port = 0;
        }
    }
    // The server is ended and reaped here, before the members go, so it no longer runs when the
    // temporary directory with its database is removed.
    ~Host()
    {
        m_serve.kill();
        m_serve.waitForFinished();
    }
    quint16 port() const { return m_port; }
    pid_t pid() const { return static_cast<pid_t>(m_serve.processId()); }
    // Resident memory from the VmRSS line of /proc: "VmRSS:   5120 kB" loses its six-character
    // label and the spaces, and the first word gives 5120. Returns -1 if the file or the line is
    // missing, as when the process has ended.
    long rssKiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_serve.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
        return -1;
    }
    // Logs in as "u" plus the number and registers the application only after that succeeded; a
    // failed login gives null. Callers declare the receiver before the returned host, so that it
    // is destroyed after it.
    std::unique_ptr<RemoteHost> connect(int user, HostEventReceiver* receiver) const
    {
        RemoteEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = m_port;
        e.home = m_dir.filePath(QStringLiteral("home"));
        auto host = std::make_unique<RemoteHost>(e);
        QString message;
        std::string name = "u";
        name += std::to_string(user); // not "u" + ...: GCC 12 at -O3 warns falsely on that
        if (host->logIn(name, "pw", &message) != RemoteHost::Login::Ok)
            return nullptr;
        host->regapp("ZORVA", receiver);
        return host;
    }

private:
    // Runs one host command to its end, so that the database exists before accounts are added and
    // the accounts exist before the server starts. Closing the write channel gives a command that
    // reads its password from standard input an end of file.
    static void run(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        p.start(QStringLiteral(TREEWRIGHT_HOST_BIN), args);
        p.waitForStarted();
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished();
    }
    // Declared before m_serve and so destroyed after it; the order matters because the server's
    // files live here.
    QTemporaryDir m_dir;
    QProcess m_serve;
    quint16 m_port = 0;
};

// Built at the first call and kept until the program ends. Every later caller gets the same server
// with the same accounts.
Host& host()
{
    static Host h;
    return h;
}

// Pages of the grown host: $TREEWRIGHT_BENCH_PAGES, 200,000 unless set.
int grownPages()
{
    // An empty variable counts as unset. Text that is not a number becomes 0, and Host then skips
    // the growing.
    const char* env = std::getenv("TREEWRIGHT_BENCH_PAGES");
    return env && *env ? std::atoi(env) : 200'000;
}

// Built at the first call, so a run whose filter leaves out the tree benchmark does not pay for
// growing the pages.
Host& grownHost()
{
    static Host h(grownPages());
    return h;
}

// The login happens before the timed loop, so only round trips are measured. A failed request is
// counted and the loop goes on, so a nonzero errors counter means the time includes failures.
void BM_GetPageOverTheWire(benchmark::State& state)
{
    HostEventReceiver receiver;
    auto remote = host().connect(0, &receiver);
    if (!remote) {
        state.SkipWithError("cannot log in");
        return;
    }
    char buffer[265];
    std::int64_t errors = 0;
    for (auto _ : state)
        if (!RequestRecord(*remote, GetPage, 265, buffer))
            ++errors;
    state.SetItemsProcessed(state.iterations());
    state.counters["errors"] = static_cast<double>(errors);
}
// Real time, because most of a round trip may be spent waiting for another process, which this
// thread's CPU time would not show.
BENCHMARK(BM_GetPageOverTheWire)->UseRealTime();

// For reference: the same request through the embedded host, no network at all.
void BM_GetPageInProcess(benchmark::State& state)
{
    // Declared before the embedded host so that its home directory outlasts it.
    QTemporaryDir dir;
    EmbeddedHostOptions options;
    options.home = dir.path().toStdString();
    EmbeddedHost embedded(options);
    HostEventReceiver receiver;
    embedded.regapp("ZORVA", &receiver);
    char buffer[265];
    std::int64_t errors = 0;
    for (auto _ : state)
        if (!RequestRecord(embedded, GetPage, 265, buffer))
            ++errors;
    state.SetItemsProcessed(state.iterations());
    state.counters["errors"] = static_cast<double>(errors);
}
BENCHMARK(BM_GetPageInProcess)->UseRealTime();

// Where the two ends of a pair run, so that the ratio measures the code and not the
// scheduler: with 0 cores both are left to it; with 1 the editor's thread and every
// thread of the host (or of the echo) share one core; with 2 each end has a core of
// its own. The cores are the first ones this process may use; the masks come back
// when the placement ends.
class Placement
{
public:
    // Saves the current mask, picks the first two allowed cores and pins the calling thread (pid
    // 0) to the first. With cores 2, 3 and 6 allowed, the picks are 2 and 3: one core puts both
    // ends on 2, two cores put this thread on 2 and the other process on 3.
    explicit Placement(int cores) : m_cores(cores)
    {
        sched_getaffinity(0, sizeof m_allowed, &m_allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE && m_picked.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &m_allowed))
                m_picked.push_back(cpu);
        if (m_cores > 0)
            sched_setaffinity(0, sizeof(cpu_set_t), mask(m_picked.front()));
    }
    // Must run on the thread that made the placement, since pid 0 means the caller. The placed
    // processes get the mask this thread had at the start, not one saved from them.
    ~Placement()
    {
        sched_setaffinity(0, sizeof m_allowed, &m_allowed);
        for (const pid_t pid : m_placed)
            setAll(pid, &m_allowed);
    }
    // A copy would restore the masks when it died, while the original placement was still being
    // measured.
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    // Every thread the process has now, and so those its threads start later.
    bool placeOther(pid_t pid)
    {
        if (m_cores == 0)
            return true;
        // With one allowed core the two-core case is refused, so the benchmark is skipped instead
        // of giving one-core figures under the wrong label.
        if (m_cores > 1 && m_picked.size() < 2)
            return false;
        // Noted before the threads are moved, so that a process moved only in part is restored as
        // well.
        m_placed.push_back(pid);
        return setAll(pid, mask(m_picked[m_cores > 1 ? 1 : 0]));
    }

private:
    // Every call rewrites the one shared set, so the returned pointer describes this core only
    // until the next call.
    const cpu_set_t* mask(int cpu)
    {
        CPU_ZERO(&m_one);
        CPU_SET(cpu, &m_one);
        return &m_one;
    }
    // sched_setaffinity changes a single thread, hence the walk through /proc/<pid>/task, where
    // each entry is a thread id. Returns false if the process is gone or any thread could not be
    // moved.
    static bool setAll(pid_t pid, const cpu_set_t* set)
    {
        const std::string dir = "/proc/" + std::to_string(pid) + "/task";
        DIR* tasks = ::opendir(dir.c_str());
        if (!tasks)
            return false;
        // The call stands before "&& all" in the loop, so one failure does not keep the remaining
        // threads from being moved.
        bool all = true;
        while (const dirent* e = ::readdir(tasks))
            if (e->d_name[0] != '.')
                all = sched_setaffinity(static_cast<pid_t>(std::atoi(e->d_name)), sizeof(cpu_set_t), set) == 0 && all;
        ::closedir(tasks);
        return all;
    }

    int m_cores;
    cpu_set_t m_allowed{};
    cpu_set_t m_one{};
    std::vector<int> m_picked;
    std::vector<pid_t> m_placed;
};

// Checks 4 + 1 + 4 + 4 + 28 + 2 = 43 bytes against the size the echo uses. If the command grew to
// 30 bytes the sum would be 45, and the benchmarks that ask would skip rather than compare unequal
// requests.
bool sameSizeAsTheRealRequest()
{
    return RequestBytes == 4 + 1 + 4 + 4 + GetPage.size() + 2;
}

void BM_RawTcpBaseline(benchmark::State& state)
{
    if (!sameSizeAsTheRealRequest()) {
        state.SkipWithError("the baseline's request size differs from the real one");
        return;
    }
    RawEcho raw;
    for (auto _ : state) {
        if (!raw.roundTrip()) {
            // A broken link ends the run, since no later round trip over the same socket could be
            // relied on.
            state.SkipWithError("raw link broke");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawTcpBaseline)->UseRealTime();

// Ours and the raw echo in turns of a few hundred round trips, so that a shared
// machine's load falls on both alike: the ratio of the raw time to ours is the
// figure to watch. ours() is one round trip, false on failure. The benchmark's
// argument is the cores of the Placement, the same for both pairs.
template <typename RoundTrip> void alternateWithRaw(benchmark::State& state, RoundTrip ours)
{
    // Declared before the echo, so on the way out the echo's child is ended and reaped first, and
    // then this thread and the host get their masks back.
    Placement placement(static_cast<int>(state.range(0)));
    RawEcho raw;
    // The host's session thread exists by now: it was started at the login.
    if (!placement.placeOther(host().pid()) || !placement.placeOther(raw.pid())) {
        state.SkipWithError("cannot place the pairs on these cores");
        return;
    }
    // One benchmark iteration is 200 round trips of ours and then 200 raw ones, so the time the
    // library prints covers both; the counters hold the separate figures.
    constexpr int Turn = 200;
    std::int64_t errors = 0;
    std::vector<double> wireTurns;
    std::vector<double> rawTurns;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < Turn; ++i)
            if (!ours())
                ++errors;
        const auto t1 = Clock::now();
        for (int i = 0; i < Turn; ++i)
            if (!raw.roundTrip())
                ++errors;
        const auto t2 = Clock::now();
        // The mean of one turn: 10 ms for 200 round trips is recorded as 50 us.
        wireTurns.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / Turn);
        rawTurns.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / Turn);
    }
    // Takes its vector by value because nth_element reorders it. With 100 turns it picks index 50,
    // the upper of the two middle values. A median keeps a few disturbed turns from moving the
    // result.
    const auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double wireUs = median(wireTurns);
    const double rawUs = median(rawTurns);
    state.counters["wire_us"] = wireUs;
    state.counters["raw_us"] = rawUs;
    // At 20 us raw and 40 us ours this is 0.5; the closer to 1, the less is added to the bare
    // socket. The test avoids dividing by zero when no turn was recorded.
    state.counters["raw_over_wire"] = wireUs > 0 ? rawUs / wireUs : 0.0;
    state.counters["errors"] = static_cast<double>(errors);
}

// The host's share alone: a bare client that speaks the protocol with
// prebuilt frames, beside the raw echo.
bool readWhole(wire::StreamSocket& socket, char* p, std::size_t n)
{
    while (n > 0) {
        // TCP may hand over a reply in pieces, so this asks again for whatever is left. Zero (the
        // other end closed) or a negative result gives up.
        const long got = socket.receive(p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void BM_GetPageBareClientBesideRawTcp(benchmark::State& state)
{
    std::string why;
    auto socket = wire::StreamSocket::connectTo("127.0.0.1", host().port(), 5000, &why);
    // Hello and Login go out together in one send, without waiting for Welcome in between.
    const std::string login =
        wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion).frame(wire::FrameType::Hello).value() +
        wire::Writer().bytes("u0").bytes("pw").frame(wire::FrameType::Login).value();
    wire::FrameSplitter splitter;
    wire::Frame frame;
    bool loggedIn = socket.valid() && socket.sendAll(login.data(), login.size());
    char chunk[4096];
    // Takes whole frames from the splitter first and reads the socket only when none is ready.
    // Welcome keeps the loop going, LoginOk ends it with loggedIn still true, and another frame
    // type or a closed socket ends it with false.
    while (loggedIn) {
        if (splitter.next(frame) == wire::FrameSplitter::Result::Frame) {
            if (frame.type == static_cast<std::uint8_t>(wire::FrameType::LoginOk))
                break;
            loggedIn = frame.type == static_cast<std::uint8_t>(wire::FrameType::Welcome);
            continue;
        }
        const long got = socket.receive(chunk, sizeof chunk);
        loggedIn = got > 0;
        if (loggedIn)
            splitter.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
    if (!loggedIn) {
        state.SkipWithError("cannot log in");
        return;
    }
    // Built once and sent unchanged each time, so no encoding is timed.
    const std::string request =
        wire::Writer().u32(1).bytes(GetPage).i16(265).frame(wire::FrameType::ReadRecord).value();
    // The reply is only counted, not decoded, so ReplyBytes (4 + 1 + 4 + 1 + 4 + 265 = 279) must
    // match exactly: a shorter reply would leave readWhole waiting, and a longer one would spill
    // into the next round.
    char reply[ReplyBytes];
    alternateWithRaw(state, [&] {
        return socket.sendAll(request.data(), request.size()) && readWhole(socket, reply, sizeof reply);
    });
}
// 100 iterations of 200 make 20,000 round trips on each side for each core setting.
BENCHMARK(BM_GetPageBareClientBesideRawTcp)
    ->ArgName("cores")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The real client beside the raw echo.
void BM_GetPageBesideRawTcp(benchmark::State& state)
{
    if (!sameSizeAsTheRealRequest()) {
        state.SkipWithError("the baseline's request size differs from the real one");
        return;
    }
    HostEventReceiver receiver;
    auto remote = host().connect(0, &receiver);
    if (!remote) {
        state.SkipWithError("cannot log in");
        return;
    }
    char buffer[265];
    // Same request and same echo as the bare client's run, so the difference between the two
    // ratios is the cost of the real client.
    alternateWithRaw(state, [&] { return RequestRecord(*remote, GetPage, 265, buffer); });
}
BENCHMARK(BM_GetPageBesideRawTcp)
    ->ArgName("cores")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 50 sessions reading at once for 10 s: throughput, latency, errors, server memory.
void BM_FiftySessionsReading(benchmark::State& state)
{
    const auto duration = std::chrono::seconds(10);
    for (auto _ : state) {
        // Read before any of the 50 sessions connects; the later reading comes after they have all
        // gone.
        const long rssBefore = host().rssKiB();
        std::mutex mutex;
        std::vector<double> latencies;
        std::atomic<std::int64_t> errors{0};
        std::atomic<std::int64_t> loginFailures{0};
        std::vector<QThread*> threads;
        // The sessions log in one after another, as a server that checks one
        // password per address at a time lets them, and then all read at once.
        std::mutex loginTurn;
        // Counts finished logins, failed ones too; otherwise a single refused login would leave
        // the main thread waiting for ever.
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        // Not atomic, which is sound only because it is written before go is set and read after go
        // is seen.
        std::chrono::steady_clock::time_point end;
        for (int i = 0; i < Sessions; ++i) {
            threads.push_back(QThread::create([&, i] {
                HostEventReceiver receiver;
                std::unique_ptr<RemoteHost> remote;
                {
                    std::lock_guard turn(loginTurn);
                    remote = host().connect(i, &receiver);
                }
                ++ready;
                while (!go)
                    QThread::usleep(200);
                if (!remote) {
                    ++loginFailures;
                    return;
                }
                // Each session collects its own times and merges them once at the end, so the
                // readers do not contend for the mutex while measuring.
                std::vector<double> mine;
                char buffer[265];
                while (std::chrono::steady_clock::now() < end) {
                    const auto t0 = std::chrono::steady_clock::now();
                    const bool ok = RequestRecord(*remote, GetPage, 265, buffer);
                    mine.push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
                    if (!ok)
                        ++errors;
                }
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            }));
            threads.back()->start();
        }
        while (ready < Sessions)
            QThread::usleep(1000);
        end = std::chrono::steady_clock::now() + duration;
        go = true;
        // The threads hold references to the locals of this iteration, so each must be finished
        // before those go out of scope.
        for (QThread* t : threads) {
            t->wait();
            delete t;
        }
        std::sort(latencies.begin(), latencies.end());
        // Rounds the rank down: with 1,001 sorted times, 0.50 gives index 500.
        const auto at = [&](double q) {
            return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
        };
        state.counters["requests_per_s"] =
            static_cast<double>(latencies.size()) / static_cast<double>(duration.count());
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
        state.counters["errors"] = static_cast<double>(errors + loginFailures);
        state.counters["server_rss_before_KiB"] = static_cast<double>(rssBefore);
        state.counters["server_rss_after_KiB"] = static_cast<double>(host().rssKiB());
    }
}
// One iteration is already the whole ten-second run, so the library must not choose a count of its
// own.
BENCHMARK(BM_FiftySessionsReading)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// 50 sessions on the grown host, each reading a random page every 10 ms, for 5 s
// with nobody else, then 5 s while one more session downloads the tree of view C
// over and over: the readers' p99 and worst beside their own alone, same run.
// Goal while the tree downloads: p99 under 1 ms, worst under 10 ms, no errors.
void BM_ReadsWhileTheTreeDownloads(benchmark::State& state)
{
    Host& big = grownHost();
    if (big.port() == 0) {
        state.SkipWithError("the grown host did not start");
        return;
    }
    const int pages = grownPages();
    struct Phase
    {
        double p50 = 0, p99 = 0, worst = 0;
        std::int64_t reads = 0, errors = 0, downloads = 0;
    };
    const auto phase = [&](bool downloading) {
        std::mutex mutex;
        std::vector<double> latencies;
        std::atomic<std::int64_t> errors{0};
        std::atomic<std::int64_t> downloads{0};
        std::atomic<bool> stop{false};
        std::atomic<int> ready{0};
        std::mutex loginTurn;
        std::vector<QThread*> threads;
        // Thread 50 exists only in the downloading phase; as u50 it fetches the tree while u0 to
        // u49 read.
        for (int i = 0; i < Sessions + (downloading ? 1 : 0); ++i) {
            threads.push_back(QThread::create([&, i] {
                HostEventReceiver receiver;
                std::unique_ptr<RemoteHost> remote;
                {
                    std::lock_guard turn(loginTurn);
                    remote = big.connect(i, &receiver);
                }
                ++ready;
                if (!remote) {
                    ++errors;
                    return;
                }
                if (i == Sessions) {
                    while (!stop) {
                        // An empty file counts as an error, anything else as one download.
                        const std::string file = RequestFile(*remote, "TREE.TXT", "buildtree", "C");
                        file.empty() ? ++errors : ++downloads;
                    }
                    return;
                }
                // A fixed seed per session makes both phases ask for the same sequence of pages,
                // so they differ in the download and not in the pages read.
                std::mt19937 random(static_cast<unsigned>(i + 1));
                // Page numbers run from 1 to pages - 1. The inner max keeps the range valid when
                // the page count is 1 or less.
                std::uniform_int_distribution<int> pick(1, std::max(1, pages - 1));
                std::vector<double> mine;
                char buffer[265];
                while (!stop) {
                    Field<16> name = blankField<16>();
                    WriteField(name, "P" + std::to_string(pick(random)));
                    const std::string command = "sa:getpage C" + std::string(name.begin(), name.end());
                    // The clock starts after the command is built, and the 10 ms pause comes after
                    // it stops, so neither is part of the latency.
                    const auto t0 = std::chrono::steady_clock::now();
                    const bool ok = RequestRecord(*remote, command, 265, buffer);
                    mine.push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
                    if (!ok)
                        ++errors;
                    QThread::msleep(10);
                }
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            }));
            threads.back()->start();
        }
        while (ready < static_cast<int>(threads.size()))
            QThread::usleep(1000);
        // The five seconds count from the last login. Setting stop lets each thread finish the
        // request it is in before it leaves.
        QThread::sleep(5);
        stop = true;
        for (QThread* t : threads) {
            t->wait();
            delete t;
        }
        std::sort(latencies.begin(), latencies.end());
        Phase out;
        // With 25,000 times p50 is index 12,500 and p99 index 24,750; the division keeps the index
        // below the size. Without reads the figures stay 0.
        if (!latencies.empty()) {
            out.p50 = latencies[latencies.size() / 2];
            out.p99 = latencies[latencies.size() * 99 / 100];
            out.worst = latencies.back();
        }
        out.reads = static_cast<std::int64_t>(latencies.size());
        out.errors = errors;
        out.downloads = downloads;
        return out;
    };
    Phase alone, busy;
    for (auto _ : state) {
        alone = phase(false);
        busy = phase(true);
    }
    state.counters["p99_us"] = busy.p99;
    state.counters["worst_us"] = busy.worst;
    state.counters["alone_p99_us"] = alone.p99;
    state.counters["alone_worst_us"] = alone.worst;
    state.counters["downloads"] = static_cast<double>(busy.downloads);
    state.counters["errors"] = static_cast<double>(alone.errors + busy.errors);
    // Errors of the quiet phase count against the goal too.
    const bool met = busy.p99 < 1000 && busy.worst < 10000 && alone.errors + busy.errors == 0;
    std::printf("%d pages, %d readers while the tree downloads: p50 %.0f us, p99 %.0f us (alone %.0f, %.2fx), "
                "worst %.0f us (alone %.0f); %lld downloads, %lld errors; goal p99 < 1 ms, worst < 10 ms: %s\n",
                pages, Sessions, busy.p50, busy.p99, alone.p99, alone.p99 > 0 ? busy.p99 / alone.p99 : 0.0, busy.worst,
                alone.worst, static_cast<long long>(busy.downloads), static_cast<long long>(alone.errors + busy.errors),
                met ? "met" : "NOT met");
}
BENCHMARK(BM_ReadsWhileTheTreeDownloads)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // This first call starts the server and creates its accounts, so that cost falls outside every
    // benchmark. The QCoreApplication above must already exist for the processes it runs.
    if (host().port() == 0) {
        std::fprintf(stderr, "bench_server: treewright-host did not start\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
