// The menu tree on the largest hosts, a generated file of 2,000,000 pairs:
//  - reading it (ParseTreeFile, which builds the rows) beside the read floor: the
//    file read and its lines counted in this process, and a child `wc -l`;
//  - the first painted rows of the Menu Tree window once the rows are built, driven
//    by the event loop and counted as the delegate draws them, beside the same
//    window over a ten-row tree;
//  - the resident memory the tree adds to an empty Menu Tree window, beside the
//    file's size;
//  - a change notice of one change applied to the rows in place, beside a full
//    rebuild of the rows;
//  - another session's stream of 100 changes a second while the window is shown:
//    the worst and 99th-percentile frame, beside fetching the tree for each change.
// Build with the release preset (cmake --build --preset release --target bench_tree)
// and run bin/bench_tree; the offscreen platform is used unless another is set.

#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "host/HostLibrary.h"
#include "tree/MenuTree.h"
#include "tree/TreeListModel.h"
#include "tree/TreeListView.h"
#include "tree/TreeNotice.h"
#include "tree/TreeRowDelegate.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t Pairs = 2'000'000;

// A tree shaped like a large host's: page names of up to 12 characters, most
// pages a few levels down, every parent's last child marked.
std::string generateTree(std::size_t pairs)
{
    std::string text;
    text.reserve(pairs * 18);
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    std::vector<int> levels(pairs);
    levels[0] = 0;
    for (std::size_t i = 1; i < pairs; ++i) {
        const int previous = levels[i - 1];
        const unsigned r = next() % 10;
        int level = r < 3 ? previous + 1 : r < 7 ? previous : previous - 1 - static_cast<int>(next() % 3);
        level = std::clamp(level, 1, 12);
        levels[i] = level;
    }
    for (std::size_t i = 0; i < pairs; ++i) {
        const bool last = i + 1 == pairs || levels[i + 1] < levels[i];
        char line[40];
        std::snprintf(line, sizeof line, "%sPG%07zu,%02d %u\r\n", last ? "*" : "", i, levels[i], 1 + next() % 4);
        text += line;
    }
    return text;
}

const std::string& treeFile()
{
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string p = dir.filePath(QStringLiteral("BENCH.C_T")).toStdString();
        std::ofstream(p, std::ios::binary) << generateTree(Pairs);
        return p;
    }();
    return path;
}

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The memory figure first, before the other benchmarks leave freed memory behind.
// A host that only names itself: the window finds the file already there, and a
// fetch of the tree reads it again. It is at the change number it is given, and
// "Tree changed" raised on the window's receiver carries the notice it holds.
class FileOnlyHost : public HostLibrary
{
public:
    std::int16_t regapp(const std::string&, HostEventReceiver*) override { return 1; }
    std::string homedir() override { return "."; }
    std::int16_t connected() override { return 1; }
    void freeup() override {}
    void unrapp() override {}
    std::string swrtdpkv(const std::string&, std::int16_t, std::string_view) override { return {}; }
    std::int16_t sreadpk(const std::string&, std::int16_t, char*) override { return 0; }
    std::string sreadpkv(const std::string& command) override
    {
        if (command == "sa:changenumber")
            return std::to_string(changeNumber);
        const auto transfer = ParseFileTransfer(command);
        return transfer && transfer->command.starts_with("saf:buildtree ") ? transfer->localName : std::string();
    }
    std::int16_t rgtdpk(const std::string&, const std::string&, std::int16_t, HostEventReceiver*) override { return 0; }
    std::string wtspace(const std::string&) override { return {}; }
    std::string cbkrspv() override { return notice; }
    std::string sysrno(const std::string&) override { return "BENCH"; }
    void systat(HostStatusRecord&) override {}
    void rterr(std::int16_t, const std::string&) override {}

    std::int64_t changeNumber = 0;
    std::string notice;
};

void BM_WindowMemory(benchmark::State& state)
{
    const std::string path = treeFile();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(std::filesystem::path(path).parent_path().string()));
    FileOnlyHost host;
    ProgramState programState;
    AppContext context{programState, host, nullptr, nullptr, {}, {}, {}, {}};
    for (auto _ : state) {
        frmView view(context);
        view.show();
        view.grab();
        const std::size_t before = residentBytes();
        view.LoadTree();
        view.grab();
        const std::size_t after = residentBytes();
        const double fileBytes = static_cast<double>(std::filesystem::file_size(path));
        state.counters["file_MB"] = fileBytes / 1e6;
        state.counters["rss_added_MB"] = static_cast<double>(after - before) / 1e6;
        state.counters["rss_per_file_byte"] = static_cast<double>(after - before) / fileBytes;
        state.counters["tree_held_MB"] = static_cast<double>(view.tree().memoryUsed()) / 1e6;
        state.counters["rows"] = static_cast<double>(view.tree().rowCount());
    }
    QDir::setCurrent(previous);
}
BENCHMARK(BM_WindowMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reading the tree file beside the read floor: the same file read with the same
// block size and its line ends counted in this process (what `wc -l` does,
// without a program to start), and a child `wc -l` itself, as the goal is
// put. Each round times the three one after another, in turn, so that a busy
// machine weighs on all alike; the parse reads into a fresh tree, as a window's
// first load does, so the memory it writes is new to the process each time.
// Goal: the parse within 5x of `wc -l` (median); the ratio to the in-process
// floor, the stricter one, is printed beside it.
double secondsOf(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::size_t countLines(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    std::vector<char> block(TreeReadBuffer);
    std::size_t lines = 0;
    for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), file.get())) != 0;) {
        // Counted 16 bytes at a time, as `wc -l` does: a memchr call per line of 16
        // bytes would make the floor the cost of the calls. Byte counters, summed
        // before they can wrap.
        std::size_t i = 0;
        const __m128i newline = _mm_set1_epi8('\n');
        while (i + 16 <= n) {
            __m128i counts = _mm_setzero_si128();
            for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data() + i));
                counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, newline));
            }
            const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
            lines += static_cast<std::size_t>(_mm_cvtsi128_si64(sums) + _mm_extract_epi16(sums, 4));
        }
        lines += static_cast<std::size_t>(std::count(block.data() + i, block.data() + n, '\n'));
    }
    return lines;
}

bool childWcLines(const std::string& path)
{
    const char* argv[] = {"wc", "-l", path.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "wc", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Samples
{
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double min() const { return *std::min_element(ms.begin(), ms.end()); }
    double median() const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

void BM_ParseBesideReadFloor(benchmark::State& state)
{
    const std::string path = treeFile();
    constexpr int Rounds = 15;
    Samples parse, floor, wc, parseUser, parseSystem, parseFaults;
    std::size_t rows = 0, lines = 0;
    bool wcRan = true;
    for (auto _ : state) {
        for (int round = 0; round < Rounds; ++round) {
            for (int step = 0; step < 3; ++step) {
                const int which = (round + step) % 3;
                QElapsedTimer clock;
                if (which == 0) {
                    auto tree = std::make_unique<MenuTree>();
                    rusage before{}, after{};
                    getrusage(RUSAGE_SELF, &before);
                    clock.start();
                    tree->ParseTreeFile(path);
                    parse.add(static_cast<double>(clock.nsecsElapsed()) / 1e6);
                    getrusage(RUSAGE_SELF, &after);
                    parseUser.add((secondsOf(after.ru_utime) - secondsOf(before.ru_utime)) * 1e3);
                    parseSystem.add((secondsOf(after.ru_stime) - secondsOf(before.ru_stime)) * 1e3);
                    parseFaults.add(static_cast<double>(after.ru_minflt - before.ru_minflt));
                    rows = tree->rowCount();
                } else if (which == 1) {
                    clock.start();
                    lines = countLines(path);
                    floor.add(static_cast<double>(clock.nsecsElapsed()) / 1e6);
                } else {
                    clock.start();
                    wcRan = childWcLines(path) && wcRan;
                    wc.add(static_cast<double>(clock.nsecsElapsed()) / 1e6);
                }
            }
        }
        state.SetIterationTime(parse.median() / 1e3);
    }
    if (!wcRan)
        state.SkipWithError("wc -l did not run");
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.counters["parse_min_ms"] = parse.min();
    state.counters["parse_median_ms"] = parse.median();
    state.counters["parse_user_ms"] = parseUser.median();
    state.counters["parse_sys_ms"] = parseSystem.median();
    state.counters["parse_faults"] = parseFaults.median();
    state.counters["floor_min_ms"] = floor.min();
    state.counters["floor_median_ms"] = floor.median();
    state.counters["wc_min_ms"] = wc.min();
    state.counters["wc_median_ms"] = wc.median();
    const double perWc = parse.median() / wc.median();
    const double perFloor = parse.median() / floor.median();
    state.counters["parse_per_wc"] = perWc;
    state.counters["parse_per_floor"] = perFloor;
    state.counters["goal_5x_wc_met"] = perWc <= 5.0 ? 1 : 0;
    std::printf("parse %.1f ms (min %.1f) beside wc -l %.1f ms (min %.1f): %.2fx, goal 5x %s; beside the in-process "
                "read floor %.1f ms (min %.1f): %.2fx %s\n",
                parse.median(), parse.min(), wc.median(), wc.min(), perWc, perWc <= 5.0 ? "met" : "NOT MET",
                floor.median(), floor.min(), perFloor, perFloor <= 5.0 ? "(within 5x too)" : "(over 5x)");
}
BENCHMARK(BM_ParseBesideReadFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// How long the window's event loop goes unanswered while the Menu Tree window
// loads the 2,000,000 rows: a 5 ms timer in this process notes the largest gap
// between its ticks from the moment the load is started (from the event loop,
// as a click would) until the rows are in and 100 ms have passed for their
// painting; beside the same timer over 300 ms of the same window idle. Arg 0: a
// kept file shown (LoadTree); 1: Refresh (RequestTree; the download is the file
// already there, so only the reading and showing are measured). Goal: no gap
// over one frame (16 ms). The account may change only its branches (none), so
// the rows outside them are worked out when first drawn: the costlier case.
void BM_LongestGapWhileLoading(benchmark::State& state)
{
    const std::string path = treeFile();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(std::filesystem::path(path).parent_path().string()));
    std::ofstream(path + ".number", std::ios::trunc) << "0\n"; // the kept file is current
    FileOnlyHost host;
    ProgramState programState;
    AppContext context{programState, host, nullptr, nullptr, nullptr, false, /*wholeTree*/ false, {}};
    frmView view(context);
    view.show();
    const bool refresh = state.range(0) == 1;

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    tick.start();
    Samples loadGap, idleGap, loadMs;
    std::size_t rows = 0;
    for (auto _ : state) {
        view.rows()->clear();
        runFor(50);
        last = clock.nsecsElapsed();
        worst = 0;
        runFor(300);
        idleGap.add(static_cast<double>(worst) / 1e6);

        last = clock.nsecsElapsed();
        worst = 0;
        qint64 began = 0, ended = 0;
        QEventLoop loading;
        QTimer::singleShot(0, [&] {
            began = clock.nsecsElapsed();
            if (refresh)
                view.RequestTree();
            else
                view.LoadTree();
            ended = clock.nsecsElapsed();
            QTimer::singleShot(100, &loading, &QEventLoop::quit);
        });
        loading.exec();
        loadGap.add(static_cast<double>(worst) / 1e6);
        loadMs.add(static_cast<double>(ended - began) / 1e6);
        rows = static_cast<std::size_t>(view.rows()->rowCount());
        state.SetIterationTime(static_cast<double>(worst) / 1e9);
    }
    tick.stop();
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["load_median_ms"] = loadMs.median();
    state.counters["gap_worst_ms"] = *std::max_element(loadGap.ms.begin(), loadGap.ms.end());
    state.counters["gap_median_ms"] = loadGap.median();
    state.counters["idle_gap_worst_ms"] = *std::max_element(idleGap.ms.begin(), idleGap.ms.end());
    state.counters["idle_gap_median_ms"] = idleGap.median();
    const double worstGap = state.counters["gap_worst_ms"];
    state.counters["goal_16ms_met"] = worstGap <= 16.0 && rows == Pairs ? 1 : 0;
    std::printf("%s of %zu rows: longest gap %.1f ms (median %.1f) beside %.1f ms idle (median %.1f), goal 16 ms %s\n",
                refresh ? "Refresh" : "Kept file", rows, worstGap, loadGap.median(),
                state.counters["idle_gap_worst_ms"].value, idleGap.median(),
                worstGap <= 16.0 && rows == Pairs ? "met" : "NOT MET");
    QDir::setCurrent(previous);
}
BENCHMARK(BM_LongestGapWhileLoading)->Arg(0)->Arg(1)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// Numbers the list's painted frames and counts the rows its delegate draws in each.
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
    void restart()
    {
        firstFrame = 0;
        firstFrameRows = 0;
    }
    // The first frame since restart in which rows were drawn, and how many.
    mutable int firstFrame = 0;
    mutable int firstFrameRows = 0;

private:
    const PaintCounter& m_counter;
};

// The Menu Tree window reading a tree file of `pairs` pages, as the user sees it:
// from the moment the rows are built (the model is reset with the read tree)
// until the event loop has painted a frame of the list in which the delegate drew
// rows. Counted: the rows that frame drew, and the frames painted before it.
void firstRows(benchmark::State& state, const std::string& path)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(std::filesystem::path(path).parent_path().string()));
    FileOnlyHost host;
    ProgramState programState;
    AppContext context{programState, host, nullptr, nullptr, {}, {}, {}, {}};
    frmView view(context);
    PaintCounter counter;
    view.lstTree->viewport()->installEventFilter(&counter);
    auto* delegate = new CountingDelegate(counter, view.lstTree);
    view.lstTree->setItemDelegate(delegate);
    view.show();
    QElapsedTimer clock;
    QObject::connect(view.rows(), &QAbstractItemModel::modelReset, &view, [&] {
        if (view.rows()->rowCount() > 1)
            clock.start();
    });
    int drawn = 0;
    int framesBefore = 0;
    for (auto _ : state) {
        state.PauseTiming();
        view.rows()->clear();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 30)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.ResumeTiming();
        view.LoadTree(); // reads the file; the clock starts when the rows are in the model
        const qint64 readDone = clock.nsecsElapsed();
        const int framesAtRead = counter.frames;
        delegate->restart();
        QElapsedTimer limit;
        limit.start();
        while (delegate->firstFrame == 0) {
            if (limit.elapsed() > 10'000) {
                state.SkipWithError("no rows painted within 10 s");
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const double paintedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(paintedMs / 1e3);
        state.counters["read_to_rows_ms"] = paintedMs - static_cast<double>(readDone) / 1e6;
        drawn = delegate->firstFrameRows;
        framesBefore = delegate->firstFrame - framesAtRead - 1;
    }
    state.counters["rows_drawn"] = drawn;
    state.counters["empty_frames_before"] = framesBefore;
    QDir::setCurrent(previous);
}

// A tree file of the given number of pairs, each in a folder of its own.
std::string treeFileOf(std::size_t pairs)
{
    static std::map<std::size_t, std::unique_ptr<QTemporaryDir>> dirs;
    auto& dir = dirs[pairs];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        std::ofstream(dir->filePath(QStringLiteral("BENCH.C_T")).toStdString(), std::ios::binary)
            << generateTree(pairs);
    }
    return dir->filePath(QStringLiteral("BENCH.C_T")).toStdString();
}

// 2,000,000 rows, and a tenth of that to show the time does not grow with the
// tree; the baseline is the same window over ten rows.
void BM_FirstRows(benchmark::State& state)
{
    const auto pairs = static_cast<std::size_t>(state.range(0));
    firstRows(state, pairs == Pairs ? treeFile() : treeFileOf(pairs));
}
BENCHMARK(BM_FirstRows)->Arg(Pairs)->Arg(Pairs / 10)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_FirstRowsTenRowsBaseline(benchmark::State& state)
{
    firstRows(state, treeFileOf(10));
}
BENCHMARK(BM_FirstRowsTenRowsBaseline)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The pieces of a change notice the benchmarks send, each a change another
// session could make near the top of the tree.
std::string noticeOf(std::int64_t number, const std::string& pieces)
{
    return "change " + std::to_string(number) + "\nview C\n" + pieces;
}

// `page` renamed to its name with an X after "PG", or back when `back`.
std::string renamePiece(const std::string& page, bool back)
{
    const std::string other = "PGX" + page.substr(2);
    return back ? "rename " + other + " " + page + "\n" : "rename " + page + " " + other + "\n";
}

std::string retypePiece(const std::string& page, int kind)
{
    return "retype " + page + " " + std::to_string(kind) + "\n";
}

// A page SPAWNED below `menu` as its last child, or gone again: the menu's rows as
// they will be, the last child's mark moving with it.
std::string spawnPiece(const MenuTree& tree, const std::string& menu, bool spawn)
{
    const std::size_t at = *tree.findEntry(menu);
    const std::size_t end = tree.subtreeEnd(at);
    const int base = tree.entryLevel(at);
    std::vector<TreeEntry> rows;
    std::size_t lastChild = 0;
    for (std::size_t i = at + 1; i < end; ++i) {
        TreeEntry e = tree.entry(i);
        if (e.name == "SPAWNED")
            continue;
        e.level = static_cast<std::int16_t>(e.level - base);
        if (e.level == 1)
            lastChild = rows.size();
        rows.push_back(std::move(e));
    }
    if (!rows.empty())
        rows[lastChild].lastSibling = !spawn;
    if (spawn)
        rows.push_back(TreeEntry{"SPAWNED", 1, 1, true});
    std::string text = "menu " + menu + " " + std::to_string(rows.size()) + "\n";
    for (const TreeEntry& e : rows)
        text += std::to_string(e.level) + " " + std::to_string(e.kind) + " " + (e.lastSibling ? "1 " : "0 ") + e.name +
                "\n";
    return text;
}

// A notice of one change applied to the rows of 2,000,000 pages, in the window's
// list (model and view), beside rebuilding all rows as a fresh download does. The
// rename is of a page near the top, so every entry after it moves: the worst case.
// Goal: within one frame (16 ms).
void BM_ApplyOneChangeNotice(benchmark::State& state)
{
    MenuTree tree;
    tree.ParseTreeFile(treeFile());
    TreeListModel model;
    model.setTree(&tree);
    TreeListView view;
    view.setModel(&model);
    view.resize(300, 400);
    view.show();
    QCoreApplication::processEvents();

    // The baselines: the rows built again from the entries, and the tree read again
    // from its file as after a download (the download itself not counted).
    QElapsedTimer rebuild;
    rebuild.start();
    tree.BuildTreeRows();
    model.setTree(&tree);
    QCoreApplication::processEvents();
    const double rebuildMs = static_cast<double>(rebuild.nsecsElapsed()) / 1e6;
    rebuild.restart();
    tree.ParseTreeFile(treeFile());
    model.setTree(&tree);
    QCoreApplication::processEvents();
    const double rereadMs = static_cast<double>(rebuild.nsecsElapsed()) / 1e6;

    bool renamed = false;
    double worstMs = 0;
    double applyMs = 0;
    for (auto _ : state) {
        const std::string text =
            state.range(0) == 0 ? noticeOf(1, renamePiece("PG0000010", renamed) +
                                                  retypePiece(renamed ? "PG0000010" : "PGX0000010", renamed ? 1 : 2))
                                // A page spawned below a menu near the top, then gone again: rows move.
                                : noticeOf(1, spawnPiece(tree, "PG0000002", !renamed));
        const auto notice = ParseTreeNotice(text);
        QElapsedTimer t;
        t.start();
        const bool ok = ApplyTreeNotice(tree, *notice, &model);
        applyMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (!ok)
            state.SkipWithError("the notice did not apply");
        state.SetIterationTime(ms / 1e3);
        worstMs = std::max(worstMs, ms);
        renamed = !renamed;
    }
    state.counters["rows"] = static_cast<double>(tree.rowCount());
    state.counters["worst_ms"] = worstMs;
    state.counters["apply_only_ms"] = applyMs / static_cast<double>(state.iterations());
    state.counters["full_rebuild_ms"] = rebuildMs;
    state.counters["reread_ms"] = rereadMs;
    state.counters["reread_per_worst"] = worstMs > 0 ? rereadMs / worstMs : 0;
    state.counters["goal_16ms_met"] = worstMs <= 16.0 ? 1 : 0;
}
// Arg 0: a page renamed and retyped; arg 1: a page spawned below a menu (rows move).
BENCHMARK(BM_ApplyOneChangeNotice)->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// When the delegate finished drawing each frame of real rows (not the one-row
// placeholder a fetch shows), by the frame numbers of a PaintCounter.
class FrameEndDelegate : public TreeRowDelegate
{
public:
    FrameEndDelegate(const PaintCounter& counter, const QElapsedTimer& clock, QObject* parent)
        : TreeRowDelegate(parent), m_counter(counter), m_clock(clock)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TreeRowDelegate::paint(painter, option, index);
        if (index.model()->rowCount() > 1)
            frameEnds[m_counter.frames] = m_clock.nsecsElapsed();
    }
    mutable std::map<int, qint64> frameEnds;

private:
    const PaintCounter& m_counter;
    const QElapsedTimer& m_clock;
};

struct StreamFigures
{
    double worstMs = 0, p99Ms = 0;
    std::size_t changes = 0, unseen = 0;
    int resets = 0; // the rows built again from scratch
};

// Another session's changes, one every 10 ms for `seconds`, raised as "Tree changed"
// on the shown window's receiver while its event loop runs. A change's frame time is
// from its notice arriving until the delegate has drawn the first frame of rows after
// it: the notice applied (or, when `whole`, the tree fetched again), the list laid
// out and painted.
StreamFigures changeStream(frmView& view, FileOnlyHost& host, HostEventReceiver& events, const PaintCounter& counter,
                           FrameEndDelegate& delegate, const QElapsedTimer& clock, int kind, bool whole, int seconds)
{
    StreamFigures figures;
    QMetaObject::Connection reset =
        QObject::connect(view.rows(), &QAbstractItemModel::modelReset, [&figures] { ++figures.resets; });
    std::vector<std::pair<int, qint64>> raised; // the frame count then, and the time
    bool renamed = false, spawned = false;
    int n = 0;
    QTimer changes;
    changes.setTimerType(Qt::PreciseTimer);
    changes.setInterval(10);
    QObject::connect(&changes, &QTimer::timeout, [&] {
        const MenuTree& tree = view.tree();
        const int which = kind < 3 ? kind : n % 3;
        std::string pieces;
        if (whole) {
            pieces = "whole\n";
        } else if (which == 0) {
            pieces = renamePiece("PG0000004", renamed);
            renamed = !renamed;
        } else if (which == 1) {
            pieces = retypePiece("PG0000005", tree.entry(*tree.findEntry("PG0000005")).kind == 1 ? 2 : 1);
        } else {
            pieces = spawnPiece(tree, "PG0000002", !spawned);
            spawned = !spawned;
        }
        ++n;
        host.notice = noticeOf(++host.changeNumber, pieces);
        raised.emplace_back(counter.frames, clock.nsecsElapsed());
        events.raise(QStringLiteral("Tree changed"));
    });
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    changes.start();
    loop.exec();
    changes.stop();
    // Let the last change's frame be drawn.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(reset);

    std::vector<double> frameMs;
    for (const auto& [frames, at] : raised) {
        const auto frame = delegate.frameEnds.upper_bound(frames);
        if (frame == delegate.frameEnds.end())
            ++figures.unseen;
        else
            frameMs.push_back(static_cast<double>(frame->second - at) / 1e6);
    }
    figures.changes = raised.size();
    std::sort(frameMs.begin(), frameMs.end());
    if (!frameMs.empty()) {
        figures.worstMs = frameMs.back();
        figures.p99Ms = frameMs[(frameMs.size() * 99 + 99) / 100 - 1];
    }
    return figures;
}

// 100 changes a second from another session on 2,000,000 pages while the Menu Tree
// window is shown, each applied in place, beside the same stream with the tree
// fetched again (read from its file, the download not counted) for every change.
// Arg: 0 renames, 1 retypes, 2 pages spawned below a menu and gone again, 3 the
// three in turn. Goal: no frame over 50 ms, and no full rebuild of the rows.
void BM_ChangeStream(benchmark::State& state)
{
    const std::string path = treeFile();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(std::filesystem::path(path).parent_path().string()));
    FileOnlyHost host;
    ProgramState programState;
    HostEventReceiver events;
    AppContext context{programState, host, nullptr, nullptr, &events, {}, {}, {}};
    frmView view(context);
    PaintCounter counter;
    view.lstTree->viewport()->installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    auto* delegate = new FrameEndDelegate(counter, clock, view.lstTree);
    view.lstTree->setItemDelegate(delegate);
    view.show();
    view.LoadTree();
    view.lstTree->setCurrentIndex(view.rows()->index(1));
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const int kind = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const StreamFigures live = changeStream(view, host, events, counter, *delegate, clock, kind, false, 3);
        const StreamFigures rebuild = changeStream(view, host, events, counter, *delegate, clock, kind, true, 2);
        state.SetIterationTime(live.worstMs / 1e3);
        state.counters["rows"] = static_cast<double>(view.tree().rowCount());
        state.counters["changes"] = static_cast<double>(live.changes);
        state.counters["unseen"] = static_cast<double>(live.unseen);
        state.counters["resets"] = live.resets;
        state.counters["worst_ms"] = live.worstMs;
        state.counters["p99_ms"] = live.p99Ms;
        state.counters["worst_per_50ms"] = live.worstMs / 50.0;
        state.counters["goal_50ms_met"] = live.worstMs <= 50.0 && live.resets == 0 && live.unseen == 0 ? 1 : 0;
        state.counters["rebuild_changes"] = static_cast<double>(rebuild.changes);
        state.counters["rebuild_worst_ms"] = rebuild.worstMs;
        state.counters["rebuild_p99_ms"] = rebuild.p99Ms;
        state.counters["rebuild_per_worst"] = live.worstMs > 0 ? rebuild.worstMs / live.worstMs : 0;
    }
    QDir::setCurrent(previous);
}
BENCHMARK(BM_ChangeStream)->DenseRange(0, 3)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
