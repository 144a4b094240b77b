// Many sessions against a real treewright-host over loopback, as a busy host meets
// them, each figure beside its baseline of the same run:
//  - readers while the tree downloads: 1,000 sessions on a host larger than the page
//    cache (2,000,000 pages), each reading a random page every 100 ms, alone and while
//    one more session fetches the tree file of view C over and over; p99 and worst
//    of the readers, and errors. Goal while the tree downloads: p99 under 1 ms,
//    worst under 10 ms, no errors.
//  - closed loop: the same sessions each sending its next read as soon as its reply
//    is in, with the server on 2 and on 4 cores (the client on cores of its own),
//    beside an epoll echo server of the same request and reply sizes on the same
//    cores. Goal: 4 cores at least 1.6x 2 cores.
// The rounds alternate the placements and the phases; each figure is given as the
// median and the best of its rounds. Each round of readers also runs them against
// the echo: the floor of this client, loopback and machine, beside the host's.
//
// The client speaks the protocol itself on a few epoll threads (prebuilt frames, no
// client library), so that 1,000 sessions cost the client little; they all log in
// as one account ("reader"), the fetcher as another. Each phase is 1 s of warm-up
// and then the measured seconds; a read is timed from its send to its reply.
//
// Settings, after Google Benchmark's own flags:
//   --port N            the host listens on N and the echo on N+1; 0 (the default):
//                       ports the system picks, so two runs never collide
//   --db FILE           a grown host to serve (used in place; two accounts are added);
//                       default: grown once into $TREEWRIGHT_BENCH_HOSTS
//                       (/tmp/treewright-bench-hosts) as hPAGES.db
//   --pages N           pages of the grown host (2000000)
//   --sessions N        reading sessions (1000)
//   --seconds S         length of each measured phase (5)
//   --rounds N          rounds of every phase and placement (3)
//   --server-cores L    cpu list of the 4-core placement (default: the first 4 cpus this
//                       process may use); the 2-core one is its first two
//   --client-cores L    cpu list of the client (default: the next 4)
// Build with the release preset; bench/run-all runs it pinned.

#include "Figure.h"
#include "HostGrower.h"
#include "records/FieldText.h"
#include "wire/Wire.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Settings
{
    int port = 0;
    std::string db;
    long pages = 2'000'000;
    int sessions = 1000;
    int seconds = 5;
    int rounds = 3;
    std::vector<int> serverCores;
    std::vector<int> clientCores;
};
Settings settings;

const std::string Password = "bench-load";

std::vector<int> parseCpuList(const std::string& text)
{
    std::vector<int> out;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        const auto dash = item.find('-');
        const int from = std::atoi(item.c_str());
        const int to = dash == std::string::npos ? from : std::atoi(item.c_str() + dash + 1);
        for (int c = from; c <= to; ++c)
            out.push_back(c);
    }
    return out;
}

std::string cpuList(const std::vector<int>& cpus)
{
    std::string out;
    for (const int c : cpus)
        out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

void pinTo(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int c : cpus)
        CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
}

fs::path binDir()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string hostProgram()
{
    const char* env = std::getenv("TREEWRIGHT_HOST_PROGRAM");
    return env && *env ? env : (binDir() / "treewright-host").string();
}

// The names the grower gives (HostGrower.cpp): "P" and six base-36 digits.
std::string pageName(long i)
{
    std::string name(7, '0');
    name[0] = 'P';
    for (int k = 6; k >= 1; --k, i /= 36)
        name[static_cast<std::size_t>(k)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i % 36];
    return name;
}

std::string readFrameFor(long page, std::uint32_t id)
{
    return *wire::Writer()
                .u32(id)
                .bytes("sa:getpage C" + PadField(pageName(page), 16))
                .i16(265)
                .frame(wire::FrameType::ReadRecord);
}

pid_t spawn(const std::vector<std::string>& args, const std::string& output, const std::string& input = "/dev/null")
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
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

fs::path scratch()
{
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("treewright-load-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The database to serve, with the accounts the sessions log in as (quick hashes:
// the logins are not what is measured here).
std::string prepareHost()
{
    std::string db = settings.db;
    if (db.empty()) {
        const char* env = std::getenv("TREEWRIGHT_BENCH_HOSTS");
        db = CachedHost(env && *env ? env : "/tmp/treewright-bench-hosts", settings.pages);
        if (db.empty())
            return {};
    }
    const fs::path password = scratch() / "password";
    std::ofstream(password) << Password << '\n';
    for (const char* user : {"reader", "fetcher"}) {
        // Already there from an earlier run: "user add" refuses, and the account stays.
        waitFor(spawn({hostProgram(), "user", "add", "--db", db, "--hash-cost", "minimum", user},
                      (scratch() / "user.log").string(), password.string()));
    }
    return db;
}

int listenOn(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4096) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int portOf(int socket)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

int connectTo(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

bool sendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The next whole frame from a blocking socket.
bool nextFrame(int fd, wire::FrameSplitter& splitter, wire::Frame& frame)
{
    char chunk[65536];
    for (;;) {
        const auto r = splitter.next(frame);
        if (r == wire::FrameSplitter::Result::Frame)
            return true;
        if (r == wire::FrameSplitter::Result::Error)
            return false;
        const auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        splitter.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
}

// A logged-in connection, or -1.
int logIn(int port, const std::string& user)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    const std::string login =
        *wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion).frame(wire::FrameType::Hello) +
        *wire::Writer().bytes(user).bytes(Password).frame(wire::FrameType::Login);
    wire::FrameSplitter splitter;
    wire::Frame frame;
    if (sendAll(fd, login))
        while (nextFrame(fd, splitter, frame)) {
            if (frame.type == static_cast<std::uint8_t>(wire::FrameType::LoginOk))
                return fd;
            if (frame.type != static_cast<std::uint8_t>(wire::FrameType::Welcome))
                break;
        }
    ::close(fd);
    return -1;
}

// treewright-host serve on the cpus given (taskset), until destroyed.
class Server
{
public:
    Server(const std::string& db, const std::vector<int>& cpus, int port)
    {
        const std::string log = (scratch() / "serve.log").string();
        m_pid = spawn({"taskset", "-c", cpuList(cpus), hostProgram(), "serve", "--db", db, "--listen",
                       "127.0.0.1:" + std::to_string(port), "--hash-cost", "minimum"},
                      log);
        static const std::regex listening("listening on \\S+ port (\\d+)");
        for (int i = 0; i < 1500 && m_port == 0 && m_pid > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            std::smatch m;
            if (std::regex_search(text, m, listening))
                m_port = std::atoi(m[1].str().c_str());
        }
    }
    ~Server()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            waitFor(m_pid);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// The baseline: an epoll server in a process of its own on the same cpus, one
// thread a cpu, answering each request of the real size with a reply of the real
// size (framed as a RecordReply, so the client reads both alike).
constexpr std::size_t RequestBytes = 4 + 1 + 4 + 4 + 28 + 2;

class EchoServer
{
public:
    EchoServer(const std::vector<int>& cpus, int port)
    {
        const int listener = listenOn(port);
        if (listener < 0)
            return;
        m_port = portOf(listener);
        m_pid = ::fork();
        if (m_pid == 0) {
            pinTo(cpus);
            serve(listener, static_cast<int>(cpus.size()));
            ::_exit(0);
        }
        ::close(listener);
    }
    ~EchoServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitFor(m_pid);
        }
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    int port() const { return m_pid > 0 ? m_port : 0; }

private:
    [[noreturn]] static void serve(int listener, int threads)
    {
        const std::string reply =
            *wire::Writer().u32(1).u8(1).bytes(std::string(265, 'r')).frame(wire::FrameType::RecordReply);
        std::vector<int> polls;
        for (int t = 0; t < threads; ++t)
            polls.push_back(::epoll_create1(0));
        for (const int ep : polls)
            std::thread([ep, reply] {
                std::vector<std::size_t> pending(65536, 0);
                epoll_event events[256];
                char buffer[65536];
                for (;;) {
                    const int n = ::epoll_wait(ep, events, 256, -1);
                    for (int i = 0; i < n; ++i) {
                        const int fd = events[i].data.fd;
                        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
                        auto& have = pending[static_cast<std::size_t>(fd) % pending.size()];
                        if (got <= 0) {
                            have = 0;
                            ::close(fd);
                            continue;
                        }
                        have += static_cast<std::size_t>(got);
                        std::string out;
                        for (; have >= RequestBytes; have -= RequestBytes)
                            out += reply;
                        if (!out.empty())
                            sendAll(fd, out);
                    }
                }
            }).detach();
        for (std::size_t next = 0;; ++next) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = fd;
            ::epoll_ctl(polls[next % polls.size()], EPOLL_CTL_ADD, fd, &e);
        }
    }

    pid_t m_pid = -1;
    int m_port = 0;
};

// What one phase of many sessions gave.
struct Outcome
{
    std::vector<float> latenciesUs; // of the measured window, sorted
    std::int64_t replies = 0;       // in the measured window
    std::int64_t errors = 0;
    std::int64_t downloads = 0;
    double seconds = 0;
    double at(double q) const
    {
        return latenciesUs.empty() ? 0.0 : latenciesUs[static_cast<std::size_t>(q * (latenciesUs.size() - 1))];
    }
    double worst() const { return latenciesUs.empty() ? 0.0 : latenciesUs.back(); }
    double perSecond() const { return seconds > 0 ? static_cast<double>(replies) / seconds : 0.0; }
};

// sessions connections, spread over the client's threads. period zero: a closed
// loop; otherwise each session reads once a period, their starts spread over it.
// The first second warms up and is not counted. loginAs empty: no login (the echo).
Outcome drive(int port, const std::string& loginAs, int sessions, std::chrono::milliseconds period, bool checkReplies)
{
    const int threads = std::max<int>(1, static_cast<int>(settings.clientCores.size()));
    const auto warm = std::chrono::seconds(1);
    std::atomic<int> ready{0};
    std::atomic<std::int64_t> errors{0};
    std::atomic<std::int64_t> replies{0};
    std::atomic<bool> go{false};
    Clock::time_point start, measureFrom, end;
    std::vector<std::vector<float>> latencies(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            struct Conn
            {
                int fd = -1;
                wire::FrameSplitter splitter;
                Clock::time_point sent, due;
                bool waiting = false;
                std::uint32_t id = 0;
            };
            std::vector<Conn> conns;
            for (int i = t; i < sessions; i += threads) {
                Conn c;
                c.fd = loginAs.empty() ? connectTo(port) : logIn(port, loginAs);
                if (c.fd < 0) {
                    ++errors;
                    continue;
                }
                c.splitter.setMaxFrame(1 << 20);
                conns.push_back(std::move(c));
            }
            ++ready;
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int ep = ::epoll_create1(0);
            for (std::size_t k = 0; k < conns.size(); ++k) {
                ::fcntl(conns[k].fd, F_SETFL, ::fcntl(conns[k].fd, F_GETFL) | O_NONBLOCK);
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.u64 = k;
                ::epoll_ctl(ep, EPOLL_CTL_ADD, conns[k].fd, &e);
                conns[k].due =
                    start + (period.count() > 0 ? period * static_cast<long>(k * threads + t) / sessions : period);
            }
            std::mt19937 random(static_cast<unsigned>(t + 1));
            std::uniform_int_distribution<long> pick(1, std::max(1L, settings.pages - 1));
            auto& mine = latencies[static_cast<std::size_t>(t)];
            std::int64_t counted = 0;
            const auto sendNext = [&](Conn& c, Clock::time_point now) {
                c.id = c.id % 1'000'000 + 1;
                if (!sendAll(c.fd, readFrameFor(pick(random), c.id))) {
                    ++errors;
                    return;
                }
                c.sent = now;
                c.waiting = true;
                c.due += period;
            };
            epoll_event events[256];
            char buffer[65536];
            for (;;) {
                auto now = Clock::now();
                if (now >= end)
                    break;
                auto next = end;
                // A closed loop sends from the reply; only the first requests come from here.
                for (Conn& c : conns) {
                    if (period.count() == 0 && c.id != 0)
                        break;
                    if (c.waiting || c.fd < 0)
                        continue;
                    if (c.due <= now)
                        sendNext(c, now);
                    next = std::min(next, c.due);
                }
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
                const int n = ::epoll_wait(ep, events, 256, static_cast<int>(std::clamp<long>(wait, 0, 100)));
                now = Clock::now();
                for (int i = 0; i < n; ++i) {
                    Conn& c = conns[events[i].data.u64];
                    const auto got = ::recv(c.fd, buffer, sizeof buffer, 0);
                    if (got <= 0) {
                        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                            ++errors;
                            ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                            ::close(c.fd);
                            c.fd = -1;
                        }
                        continue;
                    }
                    c.splitter.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
                    wire::Frame frame;
                    while (c.splitter.next(frame) == wire::FrameSplitter::Result::Frame) {
                        if (frame.type == static_cast<std::uint8_t>(wire::FrameType::Event))
                            continue;
                        bool ok = frame.type == static_cast<std::uint8_t>(wire::FrameType::RecordReply);
                        if (ok && checkReplies) {
                            wire::Reader r(frame.body);
                            ok = r.u32() == c.id && r.u8() == 1 && r.bytesView().size() == 265 && r.finish();
                        }
                        if (!ok)
                            ++errors;
                        c.waiting = false;
                        if (now >= measureFrom) {
                            mine.push_back(std::chrono::duration<float, std::micro>(now - c.sent).count());
                            ++counted;
                        }
                        if (period.count() == 0)
                            sendNext(c, now);
                    }
                }
            }
            replies += counted;
            for (Conn& c : conns)
                if (c.fd >= 0)
                    ::close(c.fd);
            ::close(ep);
        });
    }
    while (ready < threads)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    start = Clock::now();
    measureFrom = start + warm;
    end = measureFrom + std::chrono::seconds(settings.seconds);
    go = true;
    for (auto& w : workers)
        w.join();
    Outcome out;
    for (auto& l : latencies)
        out.latenciesUs.insert(out.latenciesUs.end(), l.begin(), l.end());
    std::sort(out.latenciesUs.begin(), out.latenciesUs.end());
    out.replies = replies;
    out.errors = errors;
    out.seconds = settings.seconds;
    return out;
}

// One session fetching the tree file of view C again and again until stop:
// the downloads done, and those that failed.
void fetchTrees(int port, const std::atomic<bool>& stop, std::atomic<std::int64_t>& done,
                std::atomic<std::int64_t>& failed)
{
    const int fd = logIn(port, "fetcher");
    if (fd < 0) {
        ++failed;
        return;
    }
    wire::FrameSplitter splitter;
    splitter.setMaxFrame(wire::MaxPartBytes + 64);
    wire::Frame frame;
    for (std::uint32_t id = 1; !stop; ++id) {
        bool ok = sendAll(fd, *wire::Writer().u32(id).bytes("saf:buildtree C").frame(wire::FrameType::FetchFile)) &&
                  nextFrame(fd, splitter, frame) && frame.type == static_cast<std::uint8_t>(wire::FrameType::FileReply);
        std::int64_t size = 0, have = 0;
        if (ok) {
            wire::Reader r(frame.body);
            r.u32();
            ok = r.u8() == 1;
            r.i64();
            size = r.i64();
            have = static_cast<std::int64_t>(r.bytesView().size());
            ok = ok && r.finish() && size > 0;
        }
        while (ok && have < size) {
            ok = sendAll(fd, *wire::Writer().u32(id).i64(have).frame(wire::FrameType::FilePart)) &&
                 nextFrame(fd, splitter, frame) &&
                 frame.type == static_cast<std::uint8_t>(wire::FrameType::FilePartReply);
            if (ok) {
                wire::Reader r(frame.body);
                r.u32();
                const auto part = r.bytesView().size();
                ok = r.finish() && part > 0;
                have += static_cast<std::int64_t>(part);
            }
        }
        if (!ok) {
            ++failed;
            break;
        }
        ++done;
    }
    ::close(fd);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double best(const std::vector<double>& v, bool lowest)
{
    if (v.empty())
        return 0;
    return lowest ? *std::min_element(v.begin(), v.end()) : *std::max_element(v.begin(), v.end());
}

std::string hostDb()
{
    static const std::string db = prepareHost();
    return db;
}

std::vector<int> firstCores(int n)
{
    return {settings.serverCores.begin(),
            settings.serverCores.begin() + std::min<std::size_t>(n, settings.serverCores.size())};
}

void BM_ReadersWhileTheTreeDownloads(benchmark::State& state)
{
    const std::string db = hostDb();
    if (db.empty()) {
        state.SkipWithError("no grown host");
        return;
    }
    Server server(db, settings.serverCores, settings.port);
    if (server.port() == 0) {
        state.SkipWithError("the host did not start");
        return;
    }
    std::vector<double> aloneP99, aloneWorst, busyP99, busyWorst, echoP99, echoWorst;
    std::int64_t errors = 0, downloads = 0;
    for (auto _ : state) {
        for (int round = 0; round < settings.rounds; ++round) {
            {
                // The floor of this client and loopback: the same readers against the echo.
                EchoServer echo(settings.serverCores, settings.port == 0 ? 0 : settings.port + 1);
                const Outcome o = drive(echo.port(), {}, settings.sessions, std::chrono::milliseconds(100), false);
                echoP99.push_back(o.at(0.99));
                echoWorst.push_back(o.worst());
                std::printf("  round %d %-16s %6lld reads, p50 %6.0f us, p99 %6.0f us, worst %7.0f us\n", round + 1,
                            "epoll echo", static_cast<long long>(o.replies), o.at(0.5), o.at(0.99), o.worst());
            }
            for (const bool downloading : {false, true}) {
                std::atomic<bool> stop{false};
                std::atomic<std::int64_t> done{0}, failed{0};
                std::thread fetcher;
                if (downloading)
                    fetcher = std::thread([&] { fetchTrees(server.port(), stop, done, failed); });
                const Outcome o =
                    drive(server.port(), "reader", settings.sessions, std::chrono::milliseconds(100), true);
                stop = true;
                if (fetcher.joinable())
                    fetcher.join();
                errors += o.errors + failed;
                downloads += done;
                (downloading ? busyP99 : aloneP99).push_back(o.at(0.99));
                (downloading ? busyWorst : aloneWorst).push_back(o.worst());
                std::printf("  round %d %-16s %6lld reads, p50 %6.0f us, p99 %6.0f us, worst %7.0f us, %lld "
                            "downloads, %lld errors\n",
                            round + 1, downloading ? "tree downloading" : "readers alone",
                            static_cast<long long>(o.replies), o.at(0.5), o.at(0.99), o.worst(),
                            static_cast<long long>(done.load()), static_cast<long long>(o.errors + failed));
                std::fflush(stdout);
            }
        }
    }
    const double p99 = median(busyP99), worst = median(busyWorst);
    state.counters["p99_us"] = p99;
    state.counters["p99_best_us"] = best(busyP99, true);
    state.counters["worst_us"] = worst;
    state.counters["worst_best_us"] = best(busyWorst, true);
    state.counters["alone_p99_us"] = median(aloneP99);
    state.counters["alone_worst_us"] = median(aloneWorst);
    state.counters["downloads"] = static_cast<double>(downloads);
    state.counters["errors"] = static_cast<double>(errors);
    const bool met = p99 < 1000 && worst < 10000 && errors == 0 && downloads > 0;
    // The baseline of each: the readers alone on the same host.
    PrintFigure("readers_p99_us_while_tree_downloads", p99, best(busyP99, true), median(aloneP99), "<1000", p99 < 1000);
    PrintFigure("readers_worst_us_while_tree_downloads", worst, best(busyWorst, true), median(aloneWorst), "<10000",
                worst < 10000);
    PrintFigure("readers_p99_us_epoll_echo_floor", median(echoP99), best(echoP99, true), 0, "-", true);
    PrintFigure("readers_worst_us_epoll_echo_floor", median(echoWorst), best(echoWorst, true), 0, "-", true);
    PrintFigure("readers_errors", static_cast<double>(errors), static_cast<double>(errors), 0, "0", errors == 0);
    std::printf("%ld pages, %d readers every 100 ms while the tree downloads (%lld downloads): p99 %.0f us (best "
                "%.0f), worst %.0f us (best %.0f); alone p99 %.0f us, worst %.0f us; %lld errors; goal p99 < 1 ms, "
                "worst < 10 ms, no errors: %s\n",
                settings.pages, settings.sessions, static_cast<long long>(downloads), p99, best(busyP99, true), worst,
                best(busyWorst, true), median(aloneP99), median(aloneWorst), static_cast<long long>(errors),
                met ? "met" : "NOT met");
}

void BM_ClosedLoopTwoAndFourCores(benchmark::State& state)
{
    const std::string db = hostDb();
    if (db.empty()) {
        state.SkipWithError("no grown host");
        return;
    }
    if (settings.serverCores.size() < 4) {
        state.SkipWithError("the 4-core placement needs 4 cpus (--server-cores)");
        return;
    }
    // [placement][ours or echo]: requests a second, one per round.
    std::vector<double> rate[2][2];
    std::int64_t errors = 0;
    for (auto _ : state) {
        for (int round = 0; round < settings.rounds; ++round) {
            for (const int p : {0, 1}) {
                const auto cpus = firstCores(p == 0 ? 2 : 4);
                {
                    Server server(db, cpus, settings.port);
                    if (server.port() == 0) {
                        state.SkipWithError("the host did not start");
                        return;
                    }
                    const Outcome o = drive(server.port(), "reader", settings.sessions, {}, true);
                    errors += o.errors;
                    rate[p][0].push_back(o.perSecond());
                    std::printf("  round %d host on %d cores: %8.0f requests/s, p99 %6.0f us, %lld errors\n", round + 1,
                                static_cast<int>(cpus.size()), o.perSecond(), o.at(0.99),
                                static_cast<long long>(o.errors));
                }
                {
                    EchoServer echo(cpus, settings.port == 0 ? 0 : settings.port + 1);
                    if (echo.port() == 0) {
                        state.SkipWithError("the echo did not start");
                        return;
                    }
                    const Outcome o = drive(echo.port(), {}, settings.sessions, {}, false);
                    rate[p][1].push_back(o.perSecond());
                    std::printf("  round %d echo on %d cores: %8.0f requests/s\n", round + 1,
                                static_cast<int>(cpus.size()), o.perSecond());
                }
                std::fflush(stdout);
            }
        }
    }
    // The scaling of each round, whose two placements ran back to back.
    std::vector<double> ratios, echoRatios;
    for (std::size_t r = 0; r < rate[0][0].size() && r < rate[1][0].size(); ++r) {
        ratios.push_back(rate[0][0][r] > 0 ? rate[1][0][r] / rate[0][0][r] : 0.0);
        echoRatios.push_back(rate[0][1][r] > 0 ? rate[1][1][r] / rate[0][1][r] : 0.0);
    }
    const double two = median(rate[0][0]), four = median(rate[1][0]);
    const double echoTwo = median(rate[0][1]), echoFour = median(rate[1][1]);
    const double ratio = median(ratios);
    state.counters["two_cores_per_s"] = two;
    state.counters["four_cores_per_s"] = four;
    state.counters["four_over_two"] = ratio;
    state.counters["echo_two_cores_per_s"] = echoTwo;
    state.counters["echo_four_cores_per_s"] = echoFour;
    state.counters["errors"] = static_cast<double>(errors);
    // Each beside the epoll echo on the same cores; the scaling beside the echo's own.
    PrintFigure("closed_loop_per_s_2_cores", two, best(rate[0][0], false), echoTwo, "-", true);
    PrintFigure("closed_loop_per_s_4_cores", four, best(rate[1][0], false), echoFour, "-", true);
    PrintFigure("closed_loop_4_over_2_cores", ratio, best(ratios, false), median(echoRatios), ">=1.6",
                ratio >= 1.6 && errors == 0, 2);
    std::string each;
    for (const double r : ratios)
        each += (each.empty() ? "" : ", ") + std::to_string(r).substr(0, 4);
    std::printf("%d sessions, closed loop: host on 2 cores %.0f/s (best %.0f), on 4 cores %.0f/s (best %.0f), "
                "%.2fx (rounds: %s); epoll echo %.0f/s and %.0f/s, %.2fx; %lld errors; goal 4 cores at least 1.6x "
                "2: %s\n",
                settings.sessions, two, best(rate[0][0], false), four, best(rate[1][0], false), ratio, each.c_str(),
                echoTwo, echoFour, median(echoRatios), static_cast<long long>(errors),
                ratio >= 1.6 && errors == 0 ? "met" : "NOT met");
}

BENCHMARK(BM_ReadersWhileTheTreeDownloads)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ClosedLoopTwoAndFourCores)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

bool parseSettings(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string v = hasValue ? argv[i + 1] : "";
        if (!hasValue)
            return false;
        if (a == "--port")
            settings.port = std::atoi(v.c_str());
        else if (a == "--db")
            settings.db = v;
        else if (a == "--pages")
            settings.pages = std::atol(v.c_str());
        else if (a == "--sessions")
            settings.sessions = std::atoi(v.c_str());
        else if (a == "--seconds")
            settings.seconds = std::max(1, std::atoi(v.c_str()));
        else if (a == "--rounds")
            settings.rounds = std::max(1, std::atoi(v.c_str()));
        else if (a == "--server-cores")
            settings.serverCores = parseCpuList(v);
        else if (a == "--client-cores")
            settings.clientCores = parseCpuList(v);
        else
            return false;
        ++i;
    }
    return settings.port >= 0 && settings.port < 65535 && settings.pages > 1 && settings.sessions > 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!parseSettings(argc, argv)) {
        std::fprintf(stderr, "usage: bench_server_load [benchmark flags] [--port N] [--db FILE] [--pages N] "
                             "[--sessions N] [--seconds S] [--rounds N] [--server-cores LIST] [--client-cores LIST]\n");
        return 2;
    }
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed))
            cpus.push_back(c);
    if (settings.serverCores.empty())
        settings.serverCores.assign(cpus.begin(), cpus.begin() + std::min<std::size_t>(4, cpus.size()));
    if (settings.clientCores.empty()) {
        for (const int c : cpus)
            if (std::find(settings.serverCores.begin(), settings.serverCores.end(), c) == settings.serverCores.end() &&
                settings.clientCores.size() < 4)
                settings.clientCores.push_back(c);
        if (settings.clientCores.empty())
            settings.clientCores = settings.serverCores;
    }
    pinTo(settings.clientCores);
    // Two sockets a session, both ends in this machine.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::printf("server cpus %s, client cpus %s, %d sessions, %ld pages\n", cpuList(settings.serverCores).c_str(),
                cpuList(settings.clientCores).c_str(), settings.sessions, settings.pages);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
