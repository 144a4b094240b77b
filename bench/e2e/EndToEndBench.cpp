// The Menu Tree as users meet it on large hosts grown through the agent
// (HostGrower.h), embedded and over loopback through `treewright-host serve`:
//  - start to painted tree: from opening the connection, through the main
//    window's start-up (which downloads and reads the tree), until the event loop
//    has painted a frame in which the tree list drew rows; the program's own code
//    path in this process, beside the same with the demo tree;
//  - peak and steady resident memory of the real program process (bin/treewright)
//    showing the tree, measured from outside once it has gone idle, above the same
//    program showing the demo tree and per byte of the tree file.
// Build with the release preset and run bin/bench_e2e. Settings (environment):
//   TREEWRIGHT_BENCH_PAGES           page counts, embedded (100000,1000000,2000000)
//   TREEWRIGHT_BENCH_LOOPBACK_PAGES  page counts, loopback (100000,1000000)
//   TREEWRIGHT_BENCH_HOSTS           where grown hosts are kept (/tmp/treewright-bench-hosts)
//   TREEWRIGHT_PROGRAM, TREEWRIGHT_HOST_PROGRAM  the programs (beside this one)
//   TREEWRIGHT_BASELINE_PROGRAM      another build of the program, measured beside it
// and on the command line, after Google Benchmark's flags, --port N: the loopback
// host's port (default: one the system picks).
// The offscreen platform is used unless another is set.

#include "HostGrower.h"

#include "host/HostConnection.h"
#include "shell/Launchers.h"
#include "shell/mdiMain.h"
#include "tree/TreeRowDelegate.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"
#include "ui/TreewrightStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
const std::string Password = "bench-password";

std::string setting(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::vector<long> pagesSetting(const char* name, const std::string& fallback)
{
    std::vector<long> out;
    std::stringstream list(setting(name, fallback));
    for (std::string item; std::getline(list, item, ',');)
        if (const long n = std::atol(item.c_str()); n > 0)
            out.push_back(n);
    return out;
}

fs::path binDir()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string program()
{
    return setting("TREEWRIGHT_PROGRAM", (binDir() / "treewright").string());
}

std::string hostProgram()
{
    return setting("TREEWRIGHT_HOST_PROGRAM", (binDir() / "treewright-host").string());
}

// A grown host, or the demo tree (pages 0).
std::string grownHost(long pages)
{
    return CachedHost(setting("TREEWRIGHT_BENCH_HOSTS", "/tmp/treewright-bench-hosts"), pages);
}

pid_t spawn(const std::vector<std::string>& args, const std::string& output = "/dev/null")
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// --port N: where the loopback host listens; 0 (the default): a port the system
// picks, read back from the host's log, so two runs never collide.
int g_port = 0;

// The port a starting `treewright-host serve` logged, or 0 once it has had ten seconds.
int loggedPort(const std::string& log)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto at = text.find(" port ", text.find("listening on "));
        if (text.find("listening on ") != std::string::npos && at != std::string::npos)
            return std::atoi(text.c_str() + at + 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A host of `pages` pages (0: the demo tree) in a folder of its own, with an
// account, and for loopback a `treewright-host serve` over it.
class BenchHost
{
public:
    BenchHost(long pages, bool loopback)
    {
        const fs::path db = fs::path(m_dir.path().toStdString()) / "treewright-host.db";
        if (pages == 0) {
            m_ok = run(hostProgram() + " init --db " + db.string() + " --demo --no-account >/dev/null 2>&1");
        } else {
            const std::string grown = grownHost(pages);
            m_ok = !grown.empty() && fs::copy_file(grown, db);
        }
        std::ofstream(passwordFile()) << Password << '\n';
        if (!m_ok || !loopback)
            return;
        m_ok = run("echo " + Password + " | " + hostProgram() + " user add --db " + db.string() +
                   " --hash-cost minimum bench >/dev/null 2>&1");
        m_server = spawn({hostProgram(), "serve", "--db", db.string(), "--listen",
                          "127.0.0.1:" + std::to_string(g_port), "--hash-cost", "minimum"},
                         home() + "/serve.log");
        m_port = m_server > 0 ? loggedPort(home() + "/serve.log") : 0;
        m_ok = m_port > 0 && accepts(m_port);
    }
    ~BenchHost()
    {
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, nullptr, 0);
        }
    }
    bool ok() const { return m_ok; }
    bool loopback() const { return m_port != 0; }
    int port() const { return m_port; }
    std::string home() const { return m_dir.path().toStdString(); }
    std::string passwordFile() const { return home() + "/password"; }
    // The program's arguments for this host, without the program.
    std::vector<std::string> arguments(const std::string& clientHome) const
    {
        if (!loopback())
            return {"--home", home()};
        return {"--home", clientHome, "--host",          "127.0.0.1:" + std::to_string(m_port),
                "--user", "bench",    "--password-file", passwordFile()};
    }
    // Tree files are read again when present: each start must download.
    static void removeTreeFiles(const std::string& dir)
    {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().string().ends_with("_T"))
                fs::remove(it->path(), ec);
    }
    static std::uintmax_t treeFileBytes(const std::string& dir)
    {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().string().ends_with(".C_T"))
                return fs::file_size(it->path(), ec);
        return 0;
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
    int m_port = 0;
    pid_t m_server = -1;
};

// Numbers the painted frames of the tree list and finds the first that drew rows.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++frames;
        return false;
    }
    int frames = 0;
};

class CountingDelegate : public TreeRowDelegate
{
public:
    CountingDelegate(const PaintCounter& counter, QObject* parent) : TreeRowDelegate(parent), m_counter(counter) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (firstFrame == 0)
            firstFrame = m_counter.frames;
        if (m_counter.frames == firstFrame)
            ++firstFrameRows;
        TreeRowDelegate::paint(painter, option, index);
    }
    mutable int firstFrame = 0;
    mutable int firstFrameRows = 0;

private:
    const PaintCounter& m_counter;
};

void startToPaintedTree(benchmark::State& state, long pages, bool loopback)
{
    BenchHost host(pages, loopback);
    if (!host.ok()) {
        state.SkipWithError("the host could not be set up");
        return;
    }
    QTemporaryDir clientHome;
    const QString previous = QDir::currentPath();
    int rows = 0;
    for (auto _ : state) {
        BenchHost::removeTreeFiles(host.home());
        BenchHost::removeTreeFiles(clientHome.path().toStdString());
        HostConnectionOptions options;
        if (loopback) {
            options.host = QStringLiteral("127.0.0.1");
            options.port = static_cast<quint16>(host.port());
            options.user = QStringLiteral("bench");
            options.passwordFile = QString::fromStdString(host.passwordFile());
            options.home = clientHome.path();
        } else {
            options.home = QString::fromStdString(host.home());
        }
        QElapsedTimer clock;
        clock.start();
        QString error;
        auto connection = connectHost(options, {}, &error);
        if (!connection) {
            state.SkipWithError((QStringLiteral("no connection: ") + error).toStdString().c_str());
            break;
        }
        ProgramState programState;
        AppContext context{programState, *connection};
        InstallLaunchers(context);
        {
            mdiMain window(context);
            if (!window.startUp()) {
                state.SkipWithError("the main window did not start");
                break;
            }
            auto* list = window.findChild<QAbstractItemView*>(QStringLiteral("lstTree"));
            if (!list) {
                state.SkipWithError("no tree window");
                break;
            }
            // The tree is read by now; its first frame is still to come.
            PaintCounter counter;
            list->viewport()->installEventFilter(&counter);
            auto* delegate = new CountingDelegate(counter, list);
            list->setItemDelegate(delegate);
            QElapsedTimer limit;
            limit.start();
            while (delegate->firstFrame == 0 && limit.elapsed() < 60'000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
            rows = delegate->firstFrameRows;
            list->viewport()->removeEventFilter(&counter);
            window.close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(previous);
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["rows_drawn"] = rows;
}

struct Memory
{
    double peakMB = 0;
    double steadyMB = 0;
    double fileMB = 0;
};

long statusKb(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// The real program on the host until it has used no processor time for a
// second: its peak (VmHWM) and resident (VmRSS) memory then.
Memory programMemory(const std::string& path, const BenchHost& host)
{
    QTemporaryDir clientHome;
    BenchHost::removeTreeFiles(host.home());
    std::vector<std::string> args{path};
    for (const auto& a : host.arguments(clientHome.path().toStdString()))
        args.push_back(a);
    const pid_t pid = spawn(args);
    Memory m;
    if (pid <= 0)
        return m;
    long last = -1;
    int still = 0;
    for (int i = 0; i < 12'000 && still < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long ticks = cpuTicks(pid);
        still = ticks == last ? still + 1 : 0;
        last = ticks;
    }
    m.peakMB = static_cast<double>(statusKb(pid, "VmHWM:")) / 1024;
    m.steadyMB = static_cast<double>(statusKb(pid, "VmRSS:")) / 1024;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    const std::string files = host.loopback() ? clientHome.path().toStdString() : host.home();
    m.fileMB = static_cast<double>(BenchHost::treeFileBytes(files)) / (1024 * 1024);
    return m;
}

void memoryOf(benchmark::State& state, const std::string& path, long pages, bool loopback)
{
    static std::map<std::pair<std::string, bool>, Memory> demo;
    auto& base = demo[{path, loopback}];
    if (base.peakMB == 0) {
        BenchHost demoHost(0, loopback);
        base = programMemory(path, demoHost);
    }
    BenchHost host(pages, loopback);
    if (!host.ok()) {
        state.SkipWithError("the host could not be set up");
        return;
    }
    Memory m;
    for (auto _ : state)
        m = programMemory(path, host);
    state.counters["demo_peak_MB"] = base.peakMB;
    state.counters["demo_steady_MB"] = base.steadyMB;
    state.counters["file_MB"] = m.fileMB;
    state.counters["peak_above_demo_MB"] = m.peakMB - base.peakMB;
    state.counters["steady_above_demo_MB"] = m.steadyMB - base.steadyMB;
    if (m.fileMB > 0) {
        state.counters["peak_per_file_byte"] = (m.peakMB - base.peakMB) / m.fileMB;
        state.counters["steady_per_file_byte"] = (m.steadyMB - base.steadyMB) / m.fileMB;
    }
}

void registerAll()
{
    const auto embedded = pagesSetting("TREEWRIGHT_BENCH_PAGES", "100000,1000000,2000000");
    const auto loopback = pagesSetting("TREEWRIGHT_BENCH_LOOPBACK_PAGES", "100000,1000000");
    const std::string baseline = setting("TREEWRIGHT_BASELINE_PROGRAM", "");
    for (const bool remote : {false, true}) {
        const char* how = remote ? "loopback" : "embedded";
        benchmark::RegisterBenchmark((std::string("BM_StartToPaintedTree/demo/") + how).c_str(),
                                     [remote](benchmark::State& s) { startToPaintedTree(s, 0, remote); })
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
        for (const long pages : remote ? loopback : embedded) {
            benchmark::RegisterBenchmark(("BM_StartToPaintedTree/" + std::to_string(pages) + "/" + how).c_str(),
                                         [pages, remote](benchmark::State& s) { startToPaintedTree(s, pages, remote); })
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const bool remote : {false, true}) {
        const char* how = remote ? "loopback" : "embedded";
        for (const long pages : remote ? loopback : embedded) {
            for (const std::string& path : {program(), baseline}) {
                if (path.empty())
                    continue;
                const std::string which = path == program() ? "" : "/baseline_program";
                benchmark::RegisterBenchmark(
                    ("BM_ProgramMemory/" + std::to_string(pages) + "/" + how + which).c_str(),
                    [path, pages, remote](benchmark::State& s) { memoryOf(s, path, pages, remote); })
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("treewright"));
    ApplyTreewrightStyle(app);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--port") == 0) {
        g_port = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: bench_e2e [benchmark flags] [--port N]\n");
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
