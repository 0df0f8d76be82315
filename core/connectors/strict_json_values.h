#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/connectors/loose_json.h"

// Readers of reply members that take a number only when the reply writes it as a JSON integer, for
// services whose ids and lengths are whole numbers: 215.0 and "215" are not read as 215.
namespace mervane::loose_json {

// A JSON integer that fits 64 signed bits; absent for every other kind, fractions written as 215.0
// included.
inline std::optional<std::int64_t> wholeNumber(const boost::json::object* object, std::string_view key) {
  const boost::json::value* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64() && value->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value->get_uint64());
  return std::nullopt;
}

// The text of an id: a JSON integer's decimal digits (signed or unsigned 64-bit), a string as it is;
// absent for every other kind.
inline std::optional<std::string> idText(const boost::json::object* object, std::string_view key) {
  const boost::json::value* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return std::to_string(value->get_int64());
  if (value->is_uint64()) return std::to_string(value->get_uint64());
  if (value->is_string()) return std::string(std::string_view(value->get_string()));
  return std::nullopt;
}

}  // namespace mervane::loose_json
