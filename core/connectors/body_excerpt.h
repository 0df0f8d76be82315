#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace mervane {

// The start of a reply body for an error message: its first `maxCodePoints` code points (all of it when it
// is shorter), never cut inside a UTF-8 sequence. Absent when the body, taken whole, is not well-formed
// UTF-8. The view points into `body`.
std::optional<std::string_view> utf8Excerpt(std::string_view body, std::size_t maxCodePoints);

}  // namespace mervane
