#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// A whole number: a JSON integer, or a floating-point value without a fraction within 64 bits.
inline std::optional<std::int64_t> integer(const boost::json::object* object, std::string_view key) {
  const boost::json::value* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) {
    if (value->get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value->get_uint64());
  }
  if (value->is_double()) {
    const double number = value->get_double();
    if (number >= -9.2e18 && number <= 9.2e18 &&
        static_cast<double>(static_cast<std::int64_t>(number)) == number)
      return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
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
