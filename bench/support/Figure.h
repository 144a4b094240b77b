#pragma once

#include <cstdio>
#include <string>

// One figure of a benchmark in the form bench/run-all collects into its table:
// the median of the runs, the best of them, the baseline of the same run, their
// ratio, the goal ("-": none) and whether it is met ("-" without a goal).
inline void PrintFigure(const std::string& name, double value, double best, double baseline, const std::string& goal,
                        bool met, int decimals = 0)
{
    char ratio[32] = "-";
    if (baseline > 0)
        std::snprintf(ratio, sizeof ratio, "%.2f", value / baseline);
    std::printf("FIGURE %s value %.*f best %.*f baseline %.*f ratio %s goal %s %s\n", name.c_str(), decimals, value,
                decimals, best, decimals, baseline, ratio, goal.c_str(),
                goal == "-" ? "-"
                : met       ? "met"
                            : "NOT met");
    std::fflush(stdout);
}
