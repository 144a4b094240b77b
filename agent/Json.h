#pragma once

#include <string>
#include <string_view>

namespace agent::json {

// A JSON string literal of host bytes (Latin-1), quotes included.
std::string quote(std::string_view latin1);
std::string base64(std::string_view bytes);
std::string hex(std::string_view bytes);

} // namespace agent::json
