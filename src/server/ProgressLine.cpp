/*
 * Draws a progress line on standard error and rewrites it in place. Calls to update store the
 * latest counts but redraw at most every 200 ms, so finish draws the stored counts once more
 * before it ends the line. Whether a line stands open without its newline is kept in m_drawn,
 * which phase and finish use to close it before other output follows.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace {

std::string grouped(long long n)
{
    // Commas go in from the right, so the positions still to come stay valid: 1234567 gets one at
    // 4, then at 1, giving 1,234,567. A negative count shows as 0.
    std::string digits = std::to_string(n < 0 ? 0 : n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

std::string duration(double seconds)
{
    const long long s = std::llround(seconds);
    // The unit is chosen after rounding, so 59.6 shows as "1 min 0 s", not "60 s".
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

void write(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

ProgressLine::ProgressLine(std::string verb, std::string unit, bool quiet, bool verbose)
    : m_verb(std::move(verb)), m_unit(std::move(unit)), m_shown(!quiet && isatty(STDERR_FILENO)),
      m_verbose(verbose && !quiet)
{
}

ProgressLine::~ProgressLine()
{
    finish();
}

std::string ProgressLine::text(long long done, long long total, double seconds, const std::string& unit)
{
    // An unknown total (a pipe's length) shows what is done and the rate alone.
    std::string out = total > 0 ? grouped(done) + " of " + grouped(total) + " " + unit : grouped(done) + " " + unit;
    // A rate from the first moments would mean little, and with nothing done it would be 0 and the
    // division for the time left would fail.
    if (seconds <= 0.05 || done <= 0)
        return out;
    const double rate = static_cast<double>(done) / seconds;
    out += ", " + grouped(std::llround(rate)) + " " + unit + "/s";
    // 1,200 of 5,000 after 2 s is 600 a second; the other 3,800 need 6.3 s, shown as "6 s left".
    if (done < total && total > 0)
        out += ", " + duration(static_cast<double>(total - done) / rate) + " left";
    return out;
}

void ProgressLine::update(long long done, long long total)
{
    m_done = done;
    m_total = total;
    if (!m_shown)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Without m_drawn the first update, or the first after a phase line, could be held back.
    if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(200))
        return;
    m_lastDraw = now;
    draw(done, total);
}

void ProgressLine::draw(long long done, long long total)
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
    // \x1b[K clears what a longer line before left behind.
    write("\r" + m_verb + text(done, total, elapsed.count(), m_unit) + "\x1b[K");
    m_drawn = true;
}

void ProgressLine::phase(const std::string& text)
{
    if (!m_verbose)
        return;
    if (m_drawn) {
        write("\n");
        m_drawn = false;
    }
    write(m_verb + text + "\n");
}

void ProgressLine::finish()
{
    if (!m_shown || !m_drawn)
        return;
    draw(m_done, m_total);
    write("\n");
    m_drawn = false;
}
