#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace mervane {

// Enumerations with string raw values specialise RawValues<E> with a type name for messages and a table
// of every case with its raw value:
//   template <> struct RawValues<E> {
//     static constexpr std::string_view kTypeName = "E";
//     static constexpr std::array<std::pair<E, std::string_view>, N> kTable{...};
//   };
template <class E>
struct RawValues;

template <class E>
concept RawValueEnum = requires {
  RawValues<E>::kTypeName;
  RawValues<E>::kTable;
};

template <RawValueEnum E>
constexpr std::string_view rawValue(E value) {
  for (const auto& [c, text] : RawValues<E>::kTable) {
    if (c == value) return text;
  }
  return {};
}

// The case whose raw value equals the text exactly (letter case included), or no value.
template <RawValueEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
  for (const auto& [c, raw] : RawValues<E>::kTable) {
    if (raw == text) return c;
  }
  return std::nullopt;
}

}  // namespace mervane
