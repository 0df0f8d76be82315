/*
 * Reads single members of a parsed JSON object and treats a missing key or an unexpected kind of
 * value as absent instead of throwing. Text, whole numbers and ISRCs come back as copies, while
 * objects and array elements come back as pointers into the caller's JSON, which must outlive them
 * unchanged.
 */
#include "core/connectors/loose_json.h"

#include <cmath>

#include "core/model/platform_track_ref.h"

namespace mervane {

std::optional<std::string> looseText(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(std::string_view(value->get_string()));
}

const boost::json::object* looseObject(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  return value == nullptr ? nullptr : value->if_object();
}

// One element that is not an object discards the whole list, so callers never see a shortened one.
// An empty array still gives an engaged, empty vector, distinct from nullopt.
std::optional<std::vector<const boost::json::object*>> looseObjectArray(const boost::json::object& object,
                                                                        std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  const boost::json::array* array = value == nullptr ? nullptr : value->if_array();
  if (array == nullptr) return std::nullopt;
  std::vector<const boost::json::object*> objects;
  objects.reserve(array->size());
  for (const boost::json::value& element : *array) {
    const boost::json::object* item = element.if_object();
    if (item == nullptr) return std::nullopt;
    objects.push_back(item);
  }
  return objects;
}

std::optional<std::int64_t> looseWholeNumber(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr) return std::nullopt;
  if (const std::int64_t* number = value->if_int64()) return *number;
  if (const std::uint64_t* number = value->if_uint64()) {
    // Checked before the cast, which would otherwise turn 9223372036854775808 into a negative
    // number.
    if (*number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*number);
  }
  if (const double* number = value->if_double()) {
    // 2^63 itself does not fit; every double below it that is whole does.
    constexpr double kBeyondInt64 = 9223372036854775808.0;
    // Must precede the cast, since converting an out-of-range double is undefined behaviour. The
    // lower bound is inclusive because -2^63 fits: 1000.0 passes, 1000.5 fails the trunc
    // comparison.
    if (!std::isfinite(*number) || std::trunc(*number) != *number || *number >= kBeyondInt64 ||
        *number < -kBeyondInt64)
      return std::nullopt;
    return static_cast<std::int64_t>(*number);
  }
  return std::nullopt;
}

std::optional<std::string> looseISRC(const boost::json::object& object, std::string_view key) {
  return normalizedISRC(looseText(object, key));
}

}  // namespace mervane
