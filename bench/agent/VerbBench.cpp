// The export and check verbs as an operator runs them: `treewright-host export`
// and `treewright-host check` in processes of their own on the 1,000,000-page
// database (BigTree.h), the check with the file check it makes before the tree
// check, each beside a plain read of every row as stored (every column of every
// page and selection, no join and no order) in the same run. The rounds alternate
// the three; figures are the median and the best of the rounds, with the peak
// memory of each verb's process.
// Goal: the export within 3x the plain read.
// Settings, after Google Benchmark's own flags: --rounds N (3).

#include "BigTree.h"
#include "Figure.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int rounds = 3;

struct Db
{
    Db()
    {
        dir = fs::temp_directory_path() / ("bench-verbs-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = (dir / "menu.db").string();
        generateBigTree(path);
    }
    ~Db()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::string path;
};

Db& db()
{
    static Db d;
    return d;
}

std::string hostProgram()
{
    const char* env = std::getenv("TREEWRIGHT_HOST_PROGRAM");
    return env && *env ? env : (fs::read_symlink("/proc/self/exe").parent_path() / "treewright-host").string();
}

struct Run
{
    double seconds = 0;
    double peakMB = 0;
    int status = -1;
};

// The verb to /dev/null: its time from spawn to exit, its peak resident memory.
Run verb(const std::string& name)
{
    const std::string program = hostProgram();
    std::vector<std::string> args{program, name, "--db", db().path, "--quiet"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

double plainReadSeconds()
{
    const auto t0 = Clock::now();
    sqlite3* handle = nullptr;
    sqlite3_open_v2(db().path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    std::size_t bytes = 0;
    for (const char* sql : {"SELECT * FROM pages", "SELECT * FROM selections"}) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(s); ++c)
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c));
        sqlite3_finalize(s);
    }
    sqlite3_close(handle);
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double>(Clock::now() - t0).count();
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

void BM_ExportAndCheckVerbs(benchmark::State& state)
{
    db();
    std::vector<double> plain, exported, checked, exportMB, checkMB;
    bool failed = false;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            plain.push_back(plainReadSeconds());
            const Run e = verb("export");
            const Run c = verb("check");
            // check: 0 nothing found, 1 findings; 2 the check could not be made.
            failed = failed || e.status != 0 || (c.status != 0 && c.status != 1);
            exported.push_back(e.seconds);
            exportMB.push_back(e.peakMB);
            checked.push_back(c.seconds);
            checkMB.push_back(c.peakMB);
            std::printf("  round %d: plain read %.3f s, export %.3f s (peak %.0f MB), check %.3f s (peak %.0f MB)\n",
                        round + 1, plain.back(), e.seconds, e.peakMB, c.seconds, c.peakMB);
            std::fflush(stdout);
        }
    }
    if (failed) {
        state.SkipWithError("a verb failed");
        return;
    }
    const double base = median(plain);
    state.counters["plain_read_s"] = base;
    state.counters["export_s"] = median(exported);
    state.counters["check_s"] = median(checked);
    state.counters["export_peak_MB"] = median(exportMB);
    state.counters["check_peak_MB"] = median(checkMB);
    PrintFigure("export_s_1000000_pages", median(exported), lowest(exported), base, "<=3x",
                median(exported) <= 3 * base, 2);
    PrintFigure("check_s_1000000_pages_with_file_check", median(checked), lowest(checked), base, "-", true, 2);
    PrintFigure("export_peak_MB", median(exportMB), lowest(exportMB), 0, "-", true);
    PrintFigure("check_peak_MB", median(checkMB), lowest(checkMB), 0, "-", true);
    std::printf("export of %d pages: %.2f s, %.2fx a plain read of every row (%.2f s); goal within 3x: %s\n",
                BigTreePages, median(exported), base > 0 ? median(exported) / base : 0.0, base,
                median(exported) <= 3 * base ? "met" : "NOT met");
}
BENCHMARK(BM_ExportAndCheckVerbs)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    if (argc % 2 == 0 || (argc > 1 && std::string(argv[1]) != "--rounds")) {
        std::fprintf(stderr, "usage: bench_verbs [benchmark flags] [--rounds N]\n");
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
