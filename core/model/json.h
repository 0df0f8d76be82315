#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/music_platform.h"
#include "core/model/raw_value_enum.h"

// The one place where records become JSON bytes and back. Keys are written in ascending order, output is
// compact unless pretty, dates are whole-second ISO 8601 text in UTC, absent optionals are left out, and a
// dictionary keyed by platform is a flat array of raw value and value pairs. Reading is strict: a missing
// required key, a value of the wrong kind or an unknown enumeration text fails the whole read with a
// JsonDecodeError that names the record and the key. Unknown keys are ignored; null reads as missing.

namespace mervane {

// A read that failed: what() names the innermost record, its key, the problem and the path from the root.
class JsonDecodeError : public std::exception {
 public:
  // A problem with a value whose place is not known yet; enclosing readers add it as the error climbs.
  explicit JsonDecodeError(std::string problem);
  // A problem at `key` of the object that `record` describes (a missing key, for example).
  JsonDecodeError(std::string_view record, std::string_view key, std::string problem);

  void enclosedBy(std::string_view record, std::string_view key);
  void enclosedByIndex(std::size_t index);
  void enclosedByRoot(std::string_view record);

  const std::string& record() const noexcept { return record_; }
  const std::string& path() const noexcept { return path_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  void prependPath(std::string segment);
  void rebuild();

  std::string record_;
  std::string subject_;
  std::string problem_;
  std::string path_;
  std::optional<std::size_t> element_;
  std::string message_;
};

// A record that cannot be written as JSON (a date outside the years 0000 to 9999).
class JsonEncodeError : public std::exception {
 public:
  explicit JsonEncodeError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Streams JSON text. Objects must be given their keys in ascending byte order.
class JsonWriter {
 public:
  // Receives the text in pieces, in order.
  using Sink = std::function<void(std::string_view)>;

  // Collects the text; take() returns it.
  explicit JsonWriter(bool pretty = false);
  // Hands the text to `sink` whenever about `chunkBytes` have accumulated, and the rest on finish().
  JsonWriter(bool pretty, Sink sink, std::size_t chunkBytes = 1 << 20);

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view key);

  // Text is written as given; ill-formed UTF-8 sequences are written as U+FFFD.
  void string(std::string_view text);
  void integer(std::int64_t number);
  void boolean(bool flag);
  void date(Date date);

  template <class T>
  void value(const T& v) {
    JsonCodec<T>::encode(*this, v);
  }
  template <class T>
  void field(std::string_view name, const T& v) {
    key(name);
    value(v);
  }
  template <class T>
  void optionalField(std::string_view name, const std::optional<T>& v) {
    if (v) field(name, *v);
  }

  std::string take() && { return std::move(out_); }
  // Hands what is left to the sink.
  void finish();

 private:
  struct Level {
    bool isObject;
    bool empty;
#ifndef NDEBUG
    std::string lastKey = {};
#endif
  };
  void beforeValue();
  void newline();
  void close(char bracket);
  void flushIfFull() {
    if (sink_ && out_.size() >= chunkBytes_) finish();
  }

  std::string out_;
  bool pretty_;
  Sink sink_;
  std::size_t chunkBytes_ = 0;
  bool afterKey_ = false;
  std::vector<Level> levels_;
};

// Reads the keys of one JSON object that describes `record`. Looking keys up in the order they are
// written is the fast path.
class JsonObjectReader {
 public:
  JsonObjectReader(const boost::json::value& value, std::string_view record);

  // The value under the key, or null when the key is missing or holds null.
  const boost::json::value* find(std::string_view key) const;

  template <class T>
  T required(std::string_view key) const {
    const boost::json::value* v = find(key);
    if (v == nullptr) throw JsonDecodeError(record_, key, "is missing");
    return decodeAt<T>(*v, key);
  }
  template <class T>
  std::optional<T> optionalValue(std::string_view key) const {
    const boost::json::value* v = find(key);
    if (v == nullptr) return std::nullopt;
    return decodeAt<T>(*v, key);
  }
  template <class T>
  T valueOr(std::string_view key, T fallback) const {
    const boost::json::value* v = find(key);
    if (v == nullptr) return fallback;
    return decodeAt<T>(*v, key);
  }

  std::string_view record() const { return record_; }

 private:
  template <class T>
  T decodeAt(const boost::json::value& v, std::string_view key) const {
    try {
      return JsonCodec<T>::decode(v);
    } catch (JsonDecodeError& error) {
      error.enclosedBy(record_, key);
      throw;
    }
  }

  const void* object_;
  std::string_view record_;
  mutable std::size_t cursor_ = 0;
};

// Codecs of the primitive values.

template <>
struct JsonCodec<std::string> {
  static constexpr std::string_view name() { return "string"; }
  static void encode(JsonWriter& w, const std::string& v) { w.string(v); }
  // The text in its canonical composed form.
  static std::string decode(const boost::json::value& json);
};

template <>
struct JsonCodec<bool> {
  static constexpr std::string_view name() { return "Boolean"; }
  static void encode(JsonWriter& w, bool v) { w.boolean(v); }
  static bool decode(const boost::json::value& json);
};

template <>
struct JsonCodec<std::int64_t> {
  static constexpr std::string_view name() { return "integer"; }
  static void encode(JsonWriter& w, std::int64_t v) { w.integer(v); }
  static std::int64_t decode(const boost::json::value& json);
};

template <>
struct JsonCodec<int> {
  static constexpr std::string_view name() { return "integer"; }
  static void encode(JsonWriter& w, int v) { w.integer(v); }
  static int decode(const boost::json::value& json);
};

template <>
struct JsonCodec<Date> {
  static constexpr std::string_view name() { return "date"; }
  static void encode(JsonWriter& w, Date v) { w.date(v); }
  static Date decode(const boost::json::value& json);
};

// Raises the error for a text that names no case of an enumeration.
[[noreturn]] void throwUnknownRawValue(std::string_view typeName, const boost::json::value& json);
// The text of a string value, or throws "must be a string".
std::string_view jsonStringView(const boost::json::value& json);

template <RawValueEnum E>
struct JsonCodec<E> {
  static constexpr std::string_view name() { return RawValues<E>::kTypeName; }
  static void encode(JsonWriter& w, E v) { w.string(rawValue(v)); }
  static E decode(const boost::json::value& json) {
    if (auto value = fromRawValue<E>(json.is_string() ? jsonStringView(json) : std::string_view{})) {
      return *value;
    }
    throwUnknownRawValue(RawValues<E>::kTypeName, json);
  }
};

// The elements of a JSON array, or throws "must be an array".
const boost::json::value* jsonArrayBegin(const boost::json::value& json, std::size_t& count);

template <class T>
struct JsonCodec<std::vector<T>> {
  static std::string_view name() {
    static const std::string text = "array of " + std::string(JsonCodec<T>::name());
    return text;
  }
  static void encode(JsonWriter& w, const std::vector<T>& values) {
    w.beginArray();
    for (const T& v : values) w.value(v);
    w.endArray();
  }
  static std::vector<T> decode(const boost::json::value& json) {
    std::size_t count = 0;
    const boost::json::value* element = jsonArrayBegin(json, count);
    std::vector<T> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      try {
        out.push_back(JsonCodec<T>::decode(element[i]));
      } catch (JsonDecodeError& error) {
        error.enclosedByIndex(i);
        throw;
      }
    }
    return out;
  }
};

// A dictionary keyed by text: a JSON object, written in ascending byte order of its keys. Keys are read in
// their canonical composed form.
std::vector<std::pair<std::string, const boost::json::value*>> jsonObjectMembers(const boost::json::value& json);

template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static std::string_view name() {
    static const std::string text = "dictionary of " + std::string(JsonCodec<T>::name());
    return text;
  }
  static void encode(JsonWriter& w, const std::map<std::string, T>& values) {
    w.beginObject();
    for (const auto& [key, v] : values) w.field(key, v);
    w.endObject();
  }
  static std::map<std::string, T> decode(const boost::json::value& json) {
    std::map<std::string, T> out;
    for (auto& [key, member] : jsonObjectMembers(json)) {
      try {
        out.insert_or_assign(key, JsonCodec<T>::decode(*member));
      } catch (JsonDecodeError& error) {
        error.enclosedBy(name(), key);
        throw;
      }
    }
    return out;
  }
};

// A platform-keyed dictionary: ["spotify", value, "deezer", value, ...]. A platform named twice keeps its
// later value.
MusicPlatform decodePlatformKey(const boost::json::value* elements, std::size_t count, std::size_t index);

template <class T>
struct JsonCodec<PlatformMap<T>> {
  static std::string_view name() {
    static const std::string text = "platform-keyed " + std::string(JsonCodec<T>::name());
    return text;
  }
  static void encode(JsonWriter& w, const PlatformMap<T>& values) {
    w.beginArray();
    for (const auto& [platform, v] : values) {
      w.string(rawValue(platform));
      w.value(v);
    }
    w.endArray();
  }
  static PlatformMap<T> decode(const boost::json::value& json) {
    std::size_t count = 0;
    const boost::json::value* element = jsonArrayBegin(json, count);
    PlatformMap<T> out;
    for (std::size_t i = 0; i < count; i += 2) {
      const MusicPlatform platform = decodePlatformKey(element, count, i);
      try {
        out.insert_or_assign(platform, JsonCodec<T>::decode(element[i + 1]));
      } catch (JsonDecodeError& error) {
        error.enclosedByIndex(i + 1);
        throw;
      }
    }
    return out;
  }
};

namespace JSON {

// Parses JSON text into a document; malformed text throws JsonDecodeError naming `record`.
boost::json::value parse(std::string_view bytes, std::string_view record);

// Writes the record as JSON bytes: sorted keys, compact unless `pretty`. Throws JsonEncodeError when the
// record cannot be expressed.
template <class T>
std::string encode(const T& value, bool pretty) {
  JsonWriter writer(pretty);
  writer.value(value);
  return std::move(writer).take();
}

// Reads a record from JSON bytes. Throws JsonDecodeError.
template <class T>
T decode(std::string_view bytes) {
  const boost::json::value document = parse(bytes, JsonCodec<T>::name());
  try {
    return JsonCodec<T>::decode(document);
  } catch (JsonDecodeError& error) {
    error.enclosedByRoot(JsonCodec<T>::name());
    throw;
  }
}

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string hash(std::string_view bytes);

}  // namespace JSON

}  // namespace mervane
