#pragma once

#include <chrono>
#include <string>

// The sign of life of a long verb on standard error: one line, rewritten in
// place, with what is done of all, the rate and the time left. Only on a
// terminal, and not with --quiet; --verbose adds a line for each phase.
class ProgressLine
{
public:
    // verb names the line ("treewright-host backup: "); unit is what is counted.
    ProgressLine(std::string verb, std::string unit, bool quiet, bool verbose);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // At most a few redraws a second, whatever the rate of calls.
    void update(long long done, long long total);
    // With --verbose: the phase now starting, on a line of its own.
    void phase(const std::string& text);
    // Ends the line (a last redraw at done == total); nothing when none was drawn.
    void finish();

    // The line's text, as drawn: "1,200 of 5,000 pages, 3,400 pages/s, 2 s left";
    // with total 0 (not known) "1,200 pages, 3,400 pages/s".
    static std::string text(long long done, long long total, double seconds, const std::string& unit);

private:
    void draw(long long done, long long total);
    std::string m_verb;
    std::string m_unit;
    bool m_shown;
    bool m_verbose;
    bool m_drawn = false;
    long long m_done = 0;
    long long m_total = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_lastDraw{};
};
