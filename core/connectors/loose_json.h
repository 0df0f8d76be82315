#pragma once

#include <boost/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/platform_track_ref.h"

// Tolerant readers of service replies: a member counts only when it holds the expected kind of JSON value;
// null and every other kind read as absent. Each takes the object that holds the member, or nullptr.
namespace mervane::loose_json {

// The reply as a JSON object; nullptr when it is not JSON or its top level is not an object. `storage`
// keeps the parsed value alive for the pointer.
inline const boost::json::object* parseObject(std::string_view body, boost::json::value& storage) {
  boost::system::error_code error;
  storage = boost::json::parse(body, error);
  return error ? nullptr : storage.if_object();
}

inline const boost::json::value* member(const boost::json::object* object, std::string_view key) {
  return object != nullptr ? object->if_contains(key) : nullptr;
}

inline std::optional<std::string_view> text(const boost::json::object* object, std::string_view key) {
  const boost::json::value* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_string());
}

// A whole number that fits 64 signed bits: a JSON integer, or a floating-point value without a fraction
// (1000 and 1000.0 alike); absent for fractions, texts and booleans.
inline std::optional<std::int64_t> integer(const boost::json::object* object, std::string_view key) {
  const boost::json::value* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) {
    if (value->get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value->get_uint64());
  }
  if (value->is_double()) {
    // 2^63 itself does not fit; every whole double below it does.
    constexpr double kBeyondInt64 = 9223372036854775808.0;
    const double number = value->get_double();
    if (!std::isfinite(number) || std::trunc(number) != number || number >= kBeyondInt64 ||
        number < -kBeyondInt64)
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// The text as an ISRC: trimmed of white space and line breaks and upper-cased.
inline std::optional<std::string> isrc(const boost::json::object* object, std::string_view key) {
  const std::optional<std::string_view> value = text(object, key);
  if (!value) return std::nullopt;
  return normalizedISRC(std::string(*value));
}

inline std::optional<bool> boolean(const boost::json::object* object, std::string_view key) {
  const boost::json::value* value = member(object, key);
  if (value == nullptr || !value->is_bool()) return std::nullopt;
  return value->get_bool();
}

inline const boost::json::object* object(const boost::json::object* holder, std::string_view key) {
  const boost::json::value* value = member(holder, key);
  return value != nullptr ? value->if_object() : nullptr;
}

// A list whose every element is an object; nullptr otherwise (one element of another kind spoils it all).
inline const boost::json::array* objectList(const boost::json::object* holder, std::string_view key) {
  const boost::json::value* value = member(holder, key);
  const boost::json::array* list = value != nullptr ? value->if_array() : nullptr;
  if (list == nullptr) return nullptr;
  for (const boost::json::value& element : *list) {
    if (!element.is_object()) return nullptr;
  }
  return list;
}

}  // namespace mervane::loose_json
