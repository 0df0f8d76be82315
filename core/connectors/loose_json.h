#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervane {

// Readers for service replies whose shape is not guaranteed: each looks up one key of an object and gives
// nothing (absent, nullptr or an empty list) when the key is missing or holds a value of another type. None
// of them throws.

// The key's string.
std::optional<std::string> looseText(const boost::json::object& object, std::string_view key);
// The key's object, or nullptr.
const boost::json::object* looseObject(const boost::json::object& object, std::string_view key);
// The key's array when every element is an object (an empty array included), else absent: one element of
// another type makes the whole array unreadable.
std::optional<std::vector<const boost::json::object*>> looseObjectArray(const boost::json::object& object,
                                                                        std::string_view key);
// The key's number when it is a whole number that fits 64 signed bits (1000 and 1000.0 alike); absent for
// fractions, texts and booleans.
std::optional<std::int64_t> looseWholeNumber(const boost::json::object& object, std::string_view key);
// The key's string as an ISRC: trimmed of white space and line breaks and upper-cased.
std::optional<std::string> looseISRC(const boost::json::object& object, std::string_view key);

}  // namespace mervane
