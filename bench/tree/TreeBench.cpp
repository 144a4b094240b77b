// The menu tree on the largest hosts, a generated file of 2,000,000 pairs:
//  - reading it (ParseTreeFile, which builds the rows) beside a plain reader that
//    loads the file and splits each line at the comma into pairs;
//  - the first painted rows of the Menu Tree window once the rows are built, driven
//    by the event loop and counted as the delegate draws them, beside the same
//    window over a ten-row tree;
//  - the resident memory the tree adds to an empty Menu Tree window, beside the
//    file's size;
//  - a change notice of one change applied to the rows in place, beside a full
//    rebuild of the rows.
// Build with the release preset (cmake --build --preset release --target bench_tree)
// and run bin/bench_tree; the offscreen platform is used unless another is set.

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

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
// A host that only names itself: the window finds the file already there.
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
    std::string sreadpkv(const std::string&) override { return {}; }
    std::int16_t rgtdpk(const std::string&, const std::string&, std::int16_t, HostEventReceiver*) override { return 0; }
    std::string wtspace(const std::string&) override { return {}; }
    std::string cbkrspv() override { return {}; }
    std::string sysrno(const std::string&) override { return "BENCH"; }
    void systat(HostStatusRecord&) override {}
    void rterr(std::int16_t, const std::string&) override {}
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

void BM_ParseTreeFile(benchmark::State& state)
{
    const std::string path = treeFile();
    MenuTree tree;
    for (auto _ : state) {
        tree.ParseTreeFile(path);
        benchmark::DoNotOptimize(tree.rowCount());
    }
    state.counters["rows"] = static_cast<double>(tree.rowCount());
}
BENCHMARK(BM_ParseTreeFile)->Unit(benchmark::kMillisecond);

// Baseline: the plain way, the whole file read and each line split at the comma.
void BM_NaiveSplitBaseline(benchmark::State& state)
{
    const std::string path = treeFile();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream whole;
        whole << in.rdbuf();
        std::vector<std::pair<std::string, int>> pairs;
        std::string line;
        while (std::getline(whole, line)) {
            const auto comma = line.find(',');
            if (comma == std::string::npos)
                continue;
            pairs.emplace_back(line.substr(0, comma), std::stoi(line.substr(comma + 1)));
        }
        benchmark::DoNotOptimize(pairs.data());
        state.counters["rows"] = static_cast<double>(pairs.size());
    }
}
BENCHMARK(BM_NaiveSplitBaseline)->Unit(benchmark::kMillisecond);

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
        const std::string from = renamed ? "PGX0000010" : "PG0000010";
        const std::string to = renamed ? "PG0000010" : "PGX0000010";
        std::string text = "change 1\nview C\n";
        if (state.range(0) == 0) {
            text += "rename " + from + " " + to + "\nretype " + to + " " + (renamed ? "1" : "2") + "\n";
        } else {
            // A page spawned below a menu near the top, then gone again: rows move.
            const std::size_t menu = *tree.findEntry("PG0000002");
            const std::size_t end = tree.subtreeEnd(menu);
            const int base = tree.entryLevel(menu);
            std::string rows;
            std::size_t count = 0;
            for (std::size_t i = menu + 1; i < end; ++i) {
                const TreeEntry e = tree.entry(i);
                if (e.name == "SPAWNED")
                    continue;
                rows += std::to_string(e.level - base) + " " + std::to_string(e.kind) + " " +
                        (e.lastSibling && renamed ? "1 " : "0 ") + e.name + "\n";
                ++count;
            }
            if (!renamed) {
                rows += "1 1 1 SPAWNED\n";
                ++count;
            }
            text += "menu PG0000002 " + std::to_string(count) + "\n" + rows;
        }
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
