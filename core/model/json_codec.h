#pragma once

#include <string_view>

// What a record's header needs to declare its JSON codec; the codec machinery itself is in json.h.

namespace mervane {

// A parsed JSON value as the record codecs read it.
class JsonValue;
class JsonWriter;

// JsonCodec<T> turns T into JSON and back:
//   static std::string_view name();                       // the record's name in error messages
//   static void encode(JsonWriter&, const T&);            // writes one value, keys in ascending order
//   static T decode(const JsonValue&);                    // throws JsonDecodeError
template <class T, class Enable = void>
struct JsonCodec;

}  // namespace mervane

#define MERVANE_JSON_CODEC(Type)                               \
  template <>                                                  \
  struct JsonCodec<Type> {                                     \
    static constexpr std::string_view name() { return #Type; } \
    static void encode(JsonWriter& writer, const Type& value); \
    static Type decode(const JsonValue& json);                 \
  }
