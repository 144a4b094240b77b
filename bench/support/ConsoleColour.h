#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

// The options for a console reporter of our own. Google Benchmark picks colour only
// for a terminal when it makes the reporter itself; one made here would otherwise
// colour always and write escape codes into a redirected file.
inline benchmark::ConsoleReporter::OutputOptions ConsoleOptions()
{
    const char* term = std::getenv("TERM");
    const char* noColour = std::getenv("NO_COLOR");
    const bool colour = ::isatty(STDOUT_FILENO) && term && std::strcmp(term, "dumb") != 0 && !(noColour && *noColour);
    return colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}
