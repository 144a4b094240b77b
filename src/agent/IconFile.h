#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace agent {

inline constexpr std::size_t MaxIconBytes = 64 * 1024;

// Empty when bytes hold a well-formed icon file (an ICONDIR whose entries all lie
// inside the file); otherwise why not.
std::string iconFileProblem(std::string_view bytes);

} // namespace agent
