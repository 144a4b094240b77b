// Start to painted tree as a user meets it: the real program (bin/treewright) in a
// process of its own, on an X server (Xvfb, with openbox managing the windows),
// logging in to a `treewright-host serve` over loopback with a password checked at
// the interactive hash cost, program start included. The program tells when the
// first frame of the Menu Tree with rows was painted (--report-start, on the
// monotonic clock); the time runs from just before it is spawned.
//
// Measured on a grown host and, as the baseline of the same run, on the demo tree
// (the same program, X, login and window with a tree of a few rows): first starts
// (the tree downloaded, as on a new client) and next starts (the tree file kept),
// in turns, median and best of the runs.
//
// Settings, after Google Benchmark's own flags:
//   --db FILE      the grown host (used in place; an account "bench" is added);
//                  default: grown once into $TREEWRIGHT_BENCH_HOSTS as hPAGES.db
//   --pages N      its pages (2000000)
//   --runs N       starts of each kind (5)
//   --port N       the host's port; 0 (the default): one the system picks
//   --display :N   an X server to use; default: an Xvfb of its own (with openbox)
// Needs Xvfb and openbox (bench/run-all installs them when absent).

#include "Figure.h"
#include "HostGrower.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Settings
{
    std::string db;
    long pages = 2'000'000;
    int runs = 5;
    int port = 0;
    std::string display;
};
Settings settings;

const std::string Password = "start-on-x-bench";

fs::path binDir()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string program(const char* env, const char* name)
{
    const char* value = std::getenv(env);
    return value && *value ? value : (binDir() / name).string();
}

fs::path scratch()
{
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("treewright-start-x-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// env: extra NAME=VALUE entries, which win over this process's own.
pid_t spawn(const std::vector<std::string>& args, const std::string& output, const std::string& input = "/dev/null",
            const std::vector<std::string>& env = {}, int keepFd = -1)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& mine) { return mine.starts_with(name); }))
            envp.push_back(*e);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (keepFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        waitFor(pid);
    }
}

std::string slurp(const fs::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An X server of our own on a display it picks, with a window manager.
class XServer
{
public:
    XServer()
    {
        if (!settings.display.empty()) {
            m_display = settings.display;
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                       (scratch() / "xvfb.log").string(), "/dev/null", {}, fds[1]);
        ::close(fds[1]);
        char number[32] = {};
        std::size_t got = 0;
        while (got < sizeof number - 1) {
            const auto n = ::read(fds[0], number + got, sizeof number - 1 - got);
            if (n <= 0 || std::find(number, number + got + n, '\n') != number + got + n) {
                got += n > 0 ? static_cast<std::size_t>(n) : 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(fds[0]);
        if (got == 0 || m_xvfb <= 0)
            return;
        m_display = ":" + std::to_string(std::atoi(number));
        m_openbox = spawn({"openbox", "--sm-disable"}, (scratch() / "openbox.log").string(), "/dev/null",
                          {"DISPLAY=" + m_display});
        // openbox takes the screen within a moment; a window mapped before is managed
        // all the same, so a short wait suffices.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    ~XServer()
    {
        stop(m_openbox);
        stop(m_xvfb);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return m_display; }

private:
    pid_t m_xvfb = -1;
    pid_t m_openbox = -1;
    std::string m_display;
};

// `treewright-host serve` over db, with the account "bench" at the interactive cost.
class Host
{
public:
    explicit Host(const std::string& db)
    {
        std::ofstream(passwordFile()) << Password << '\n';
        const std::string host = program("TREEWRIGHT_HOST_PROGRAM", "treewright-host");
        // Already there from an earlier run: "user add" refuses; set the password then.
        if (waitFor(spawn({host, "user", "add", "--db", db, "bench"}, (scratch() / "user.log").string(),
                          passwordFile())) != 0)
            waitFor(spawn({host, "user", "passwd", "--db", db, "bench"}, (scratch() / "user.log").string(),
                          passwordFile()));
        const fs::path log = scratch() / ("serve-" + std::to_string(++s_count) + ".log");
        m_pid =
            spawn({host, "serve", "--db", db, "--listen", "127.0.0.1:" + std::to_string(settings.port)}, log.string());
        static const std::regex listening("listening on \\S+ port (\\d+)");
        for (int i = 0; i < 1500 && m_port == 0 && m_pid > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::smatch m;
            const std::string text = slurp(log);
            if (std::regex_search(text, m, listening))
                m_port = std::atoi(m[1].str().c_str());
        }
    }
    ~Host() { stop(m_pid); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    int port() const { return m_port; }
    static std::string passwordFile() { return (scratch() / "password").string(); }

private:
    static inline int s_count = 0;
    pid_t m_pid = -1;
    int m_port = 0;
};

struct Start
{
    double paintedMs = 0;        // spawn to the first frame with rows, outside clock
    double connectedMs = 0;      // the program's own: its start to the login done
    double rowsAfterLoginMs = 0; // the program's own: the login done to the first frame with rows
};

// One start of the program against host, its client home in home: the times, or
// nothing when it did not paint rows within two minutes.
std::optional<Start> startOnce(const XServer& x, const Host& host, const fs::path& home)
{
    const fs::path log = scratch() / "program.log";
    const auto t0 = Clock::now();
    const pid_t pid = spawn({program("TREEWRIGHT_PROGRAM", "treewright"), "--home", home.string(), "--host",
                             "127.0.0.1:" + std::to_string(host.port()), "--user", "bench", "--password-file",
                             Host::passwordFile(), "--report-start"},
                            log.string(), "/dev/null", {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"});
    static const std::regex painted(
        "first rows of the tree painted after ([0-9.]+) ms \\(monotonic clock ([0-9.]+) s\\)");
    static const std::regex connected("start: connected after ([0-9.]+) ms");
    std::optional<Start> out;
    for (int i = 0; i < 60'000 && pid > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::string text = slurp(log);
        std::smatch m;
        if (std::regex_search(text, m, painted)) {
            Start s;
            const double ownMs = std::atof(m[1].str().c_str());
            s.paintedMs =
                (std::atof(m[2].str().c_str()) - std::chrono::duration<double>(t0.time_since_epoch()).count()) * 1e3;
            if (std::regex_search(text, m, connected)) {
                s.connectedMs = std::atof(m[1].str().c_str());
                s.rowsAfterLoginMs = ownMs - s.connectedMs;
            }
            out = s;
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "the program ended before it painted rows:\n%s\n", text.c_str());
            return std::nullopt;
        }
    }
    stop(pid);
    // The server lets the session's editing lock go once it sees the link end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return out;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double lowest(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

void BM_StartToPaintedOnX(benchmark::State& state)
{
    std::string grown = settings.db;
    if (grown.empty()) {
        const char* env = std::getenv("TREEWRIGHT_BENCH_HOSTS");
        grown = CachedHost(env && *env ? env : "/tmp/treewright-bench-hosts", settings.pages);
    }
    const fs::path demo = scratch() / "demo.db";
    if (grown.empty() || waitFor(spawn({program("TREEWRIGHT_HOST_PROGRAM", "treewright-host"), "init", "--db",
                                        demo.string(), "--demo", "--no-account"},
                                       (scratch() / "init.log").string())) != 0) {
        state.SkipWithError("no hosts");
        return;
    }
    XServer x;
    if (x.display().empty()) {
        state.SkipWithError("no X server (is Xvfb installed?)");
        return;
    }
    // [demo first, grown first, grown next]: milliseconds a run.
    std::vector<double> painted[3], connected[3], rows[3];
    int failures = 0;
    for (auto _ : state) {
        for (const int kind : {0, 1}) {
            Host host(kind == 0 ? demo.string() : grown);
            if (host.port() == 0) {
                state.SkipWithError("the host did not start");
                return;
            }
            const fs::path kept = scratch() / ("kept-" + std::to_string(kind));
            fs::create_directories(kept);
            if (kind == 1 && !startOnce(x, host, kept)) // the download that keeps the file
                ++failures;
            for (int run = 0; run < settings.runs; ++run) {
                const fs::path fresh = scratch() / ("fresh-" + std::to_string(run));
                fs::create_directories(fresh);
                for (const int which : kind == 0 ? std::vector<int>{0} : std::vector<int>{1, 2}) {
                    const auto s = startOnce(x, host, which == 2 ? kept : fresh);
                    if (!s) {
                        ++failures;
                        continue;
                    }
                    painted[which].push_back(s->paintedMs);
                    connected[which].push_back(s->connectedMs);
                    rows[which].push_back(s->rowsAfterLoginMs);
                    std::printf("  %-24s start to painted rows %8.1f ms (login done at %.1f ms)\n",
                                which == 0   ? "demo tree, first start"
                                : which == 1 ? "grown, first start"
                                             : "grown, tree file kept",
                                s->paintedMs, s->connectedMs);
                    std::fflush(stdout);
                }
                fs::remove_all(fresh);
            }
        }
    }
    const double demoMs = median(painted[0]), firstMs = median(painted[1]), nextMs = median(painted[2]);
    state.counters["demo_ms"] = demoMs;
    state.counters["grown_first_ms"] = firstMs;
    state.counters["grown_first_best_ms"] = lowest(painted[1]);
    state.counters["grown_kept_ms"] = nextMs;
    state.counters["grown_kept_best_ms"] = lowest(painted[2]);
    state.counters["login_ms"] = median(connected[1]);
    state.counters["failures"] = failures;
    // Beside the demo tree's start: what the size of the tree adds.
    const std::string pages = std::to_string(settings.pages);
    PrintFigure("start_to_painted_ms_" + pages + "_first_start", firstMs, lowest(painted[1]), demoMs, "-", true);
    PrintFigure("start_to_painted_ms_" + pages + "_tree_file_kept", nextMs, lowest(painted[2]), demoMs, "-", true);
    PrintFigure("first_rows_after_login_ms_" + pages + "_first_start", median(rows[1]), lowest(rows[1]),
                median(rows[0]), "-", true);
    PrintFigure("login_ms_interactive_hash", median(connected[1]), lowest(connected[1]), 0, "-", true);
    std::printf("Start to painted rows on X, real login: %ld pages %.0f ms first start (best %.0f), %.0f ms with the "
                "tree file kept (best %.0f), beside the demo tree %.0f ms (best %.0f); the login done at %.0f ms; "
                "%d starts failed\n",
                settings.pages, firstMs, lowest(painted[1]), nextMs, lowest(painted[2]), demoMs, lowest(painted[0]),
                median(connected[1]), failures);
}
BENCHMARK(BM_StartToPaintedOnX)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

bool parseSettings(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--db")
            settings.db = v;
        else if (a == "--pages")
            settings.pages = std::atol(v.c_str());
        else if (a == "--runs")
            settings.runs = std::max(1, std::atoi(v.c_str()));
        else if (a == "--port")
            settings.port = std::atoi(v.c_str());
        else if (a == "--display")
            settings.display = v;
        else
            return false;
    }
    return argc % 2 == 1 && settings.pages > 0 && settings.port >= 0 && settings.port < 65536;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!parseSettings(argc, argv)) {
        std::fprintf(stderr, "usage: bench_start_x [benchmark flags] [--db FILE] [--pages N] [--runs N] [--port N] "
                             "[--display :N]\n");
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
