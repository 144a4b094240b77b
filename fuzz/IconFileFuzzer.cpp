/*
 * Feeds arbitrary bytes to the icon check and ignores its verdict, so only a crash counts.
 */
#include "agent/IconFile.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string problem = agent::iconFileProblem(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)problem;
    return 0;
}
