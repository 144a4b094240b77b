// Shading the Menu Tree for a key set on a 2,000,000-row tree: from handing the
// model the reached pages (half of them) to a painted list, beside painting the
// same list unshaded, in the same run. The goal is one frame (16.7 ms) after the
// answer is in. Offscreen unless another platform is set.

#include "tree/MenuTree.h"
#include "tree/TreeListModel.h"
#include "tree/TreeListView.h"
#include "tree/TreeRowDelegate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "ConsoleColour.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

namespace {

// Writes a two-million-row tree file, loads it into a list view and times a repaint of that view
// with and without a shade set. Both benchmarks work on the one Scene that main builds after the
// QApplication and drops before it. The reporter keeps their times by name, and main compares them
// in a closing line.
constexpr std::size_t Rows = 2'000'000;
constexpr double GoalMs = 1000.0 / 60.0;

// Members are destroyed in reverse order, so the view goes before its model and the model before
// the tree it points to.
struct Scene
{
    Scene()
    {
        const std::string path = dir.filePath(QStringLiteral("BENCH.C_T")).toStdString();
        {
            // The inner block closes the stream, so the file is complete before it is parsed.
            std::ofstream out(path, std::ios::binary);
            out << "TOP,00 1\r\n";
            // Row 1 reads "PG1,01 2"; the last, 1,999,999, reads "*PG1999999,01 4".
            for (std::size_t i = 1; i < Rows; ++i)
                out << (i + 1 == Rows ? "*" : "") << "PG" << i << ",01 " << (1 + i % 4) << "\r\n";
        }
        tree.ParseTreeFile(path);
        // Every even row is taken: TOP, PG2, PG4 and so on, one million names.
        auto set = std::make_shared<std::unordered_set<std::string>>();
        for (std::size_t i = 0; i < Rows; i += 2)
            set->insert(i == 0 ? std::string("TOP") : "PG" + std::to_string(i));
        reached = set;
        rows.setTree(&tree);
        view.setModel(&rows);
        // The view does not own its delegate; the parent argument is what frees it.
        view.setItemDelegate(new TreeRowDelegate(&view));
        view.resize(300, 600);
        view.show();
        QCoreApplication::processEvents();
    }
    QTemporaryDir dir;
    MenuTree tree;
    TreeListModel rows;
    TreeListView view;
    std::shared_ptr<const std::unordered_set<std::string>> reached;
};

std::unique_ptr<Scene> g_scene; // made and gone while the application lives

Scene& scene()
{
    return *g_scene;
}

void BM_PaintUnshaded(benchmark::State& state)
{
    Scene& s = scene();
    // Clears any shade an earlier benchmark left. repaint() paints at once, where update() would
    // only queue it outside the timing.
    s.rows.setShade(nullptr);
    for (auto _ : state)
        s.view.viewport()->repaint();
}
BENCHMARK(BM_PaintUnshaded)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ShadeAndPaint(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        // The shade is removed off the clock, so each iteration starts unshaded.
        state.PauseTiming();
        s.rows.setShade(nullptr);
        state.ResumeTiming();
        s.rows.setShade(s.reached);
        s.view.viewport()->repaint();
    }
}
BENCHMARK(BM_ShadeAndPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

// The times are milliseconds only because both benchmarks register that unit.
class Reporter : public benchmark::ConsoleReporter
{
public:
    Reporter() : ConsoleReporter(ConsoleOptions()) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            ms[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ms;
};

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this when the application is constructed, so it must be set first.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_scene = std::make_unique<Scene>();
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Stays negative if a filter left that benchmark out; then no comparison is printed.
    double shaded = -1, plain = -1;
    for (const auto& [name, ms] : reporter.ms) {
        // Matched by prefix, because the library appends "/iterations:20" to the name.
        if (name.starts_with("BM_ShadeAndPaint"))
            shaded = ms;
        if (name.starts_with("BM_PaintUnshaded"))
            plain = ms;
    }
    if (shaded > 0 && plain > 0)
        std::printf("Shading %zu rows and painting: %.2f ms, %.2f x an unshaded paint (%.2f ms); goal one frame "
                    "(%.1f ms): %s\n",
                    Rows, shaded, shaded / plain, plain, GoalMs, shaded < GoalMs ? "met" : "NOT met");
    std::fflush(stdout);
    // Widgets must be gone before the QApplication is, and a global would outlive it.
    g_scene.reset();
    benchmark::Shutdown();
    return 0;
}
