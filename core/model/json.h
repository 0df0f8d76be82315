#pragma once

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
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
  // Writes text that a compact writer produced for one value as the next value, so that a value already
  // encoded for another use is not encoded twice. Only a compact writer takes it (logic_error otherwise).
  void encoded(std::string_view json);

  // The number of bytes of text produced so far, handed to the sink or not.
  std::uint64_t bytesWritten() const { return handedOver_ + out_.size(); }
  // Writes what has to come before the next value (the separator after an earlier element) and returns
  // bytesWritten(): the offset at which the next value's text begins. A value must follow: one written by
  // any of the calls above, or one the sink's destination got by other means (encodedBySink()).
  std::uint64_t startValue();
  // Counts the `length` bytes of the compact text of the value begun by startValue() that the caller
  // wrote to the sink's destination itself, after a finish() that handed over what the writer held.
  void encodedBySink(std::uint64_t length);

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
  std::uint64_t handedOver_ = 0;
  bool afterKey_ = false;  // a key, or startValue(), has just written what goes before the next value
  std::vector<Level> levels_;
};

// A view of one value inside JSON text that JSON::parse has checked to be well formed. Views are cheap to
// copy and decode straight from the text, which must outlive them; nothing is built in between.
class JsonValue {
 public:
  enum class Kind { null, boolean, number, string, array, object };

  JsonValue() = default;
  // `begin` is the value's first byte, `limit` the end of the text.
  JsonValue(const char* begin, const char* limit) : begin_(begin), limit_(limit) {}

  Kind kind() const;
  bool isNull() const { return *begin_ == 'n'; }
  bool isString() const { return *begin_ == '"'; }
  bool isArray() const { return *begin_ == '['; }
  bool isObject() const { return *begin_ == '{'; }

  const char* begin() const { return begin_; }
  const char* limit() const { return limit_; }
  // One past the value's last byte; scanned once, then remembered.
  const char* end() const;
  // Readers that walk through the value record where it ends, so that nobody scans it again.
  void rememberEnd(const char* end) const { end_ = end; }

 private:
  const char* begin_ = nullptr;
  const char* limit_ = nullptr;
  mutable const char* end_ = nullptr;
};

// Reads the keys of one JSON object that describes `record`. Looking keys up in the order they are
// written is the fast path: the object is scanned only as far as the keys asked for. A key written twice
// reads as its first value.
class JsonObjectReader {
 public:
  JsonObjectReader(const JsonValue& value, std::string_view record);
  ~JsonObjectReader();
  JsonObjectReader(const JsonObjectReader&) = delete;
  JsonObjectReader& operator=(const JsonObjectReader&) = delete;

  // The value under the key, or null when the key is missing or holds null. Valid until the next call.
  const JsonValue* find(std::string_view key) const;

  template <class T>
  T required(std::string_view key) const {
    const JsonValue* v = find(key);
    if (v == nullptr) throw JsonDecodeError(record_, key, "is missing");
    return decodeAt<T>(*v, key);
  }
  template <class T>
  std::optional<T> optionalValue(std::string_view key) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return std::nullopt;
    return decodeAt<T>(*v, key);
  }
  template <class T>
  T valueOr(std::string_view key, T fallback) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return fallback;
    return decodeAt<T>(*v, key);
  }

  std::string_view record() const { return record_; }

 private:
  struct Member {
    std::string_view key;
    JsonValue value;
  };

  template <class T>
  T decodeAt(const JsonValue& v, std::string_view key) const {
    try {
      return JsonCodec<T>::decode(v);
    } catch (JsonDecodeError& error) {
      error.enclosedBy(record_, key);
      throw;
    }
  }
  // Reads the next member after the ones already known; false at the end of the object.
  bool scanMember() const;

  const JsonValue* object_;
  std::string_view record_;
  mutable boost::container::small_vector<Member, 24> members_;
  mutable const char* next_ = nullptr;  // the first byte not yet scanned; null once the object is complete
  mutable std::size_t cursor_ = 0;
  mutable std::vector<std::unique_ptr<std::string>> escapedKeys_;
  mutable bool keysAscending_ = true;  // no key scanned so far repeats or precedes the one before it
};

// Walks the elements of an array value in order; throws "must be an array" for anything else.
class JsonArrayReader {
 public:
  explicit JsonArrayReader(const JsonValue& array);

  // The next element, or null after the last one. Valid until the next call.
  const JsonValue* next();
  // The position of the element next() returned last.
  std::size_t index() const { return index_; }
  // The number of elements, counted by a skim over the array's text that decodes nothing, so that a
  // reader can size its container once instead of growing it element by element.
  std::size_t count() const;

 private:
  const JsonValue* array_;
  JsonValue current_;
  const char* position_;
  std::size_t index_ = static_cast<std::size_t>(-1);
  bool done_ = false;
};

// The text of a string value, or throws "must be a string". The view points into the JSON text, or into
// `storage` when the text holds escapes.
std::string_view jsonText(const JsonValue& json, std::string& storage);

// Codecs of the primitive values.

template <>
struct JsonCodec<std::string> {
  static constexpr std::string_view name() { return "string"; }
  static void encode(JsonWriter& w, const std::string& v) { w.string(v); }
  // The text in its canonical composed form.
  static std::string decode(const JsonValue& json);
};

// A text read exactly as stored, not brought to composed form: for opaque values such as tokens and
// cookies that go back to a service unchanged.
struct VerbatimText {
  std::string text;
};

template <>
struct JsonCodec<VerbatimText> {
  static constexpr std::string_view name() { return "string"; }
  static void encode(JsonWriter& w, const VerbatimText& v) { w.string(v.text); }
  static VerbatimText decode(const JsonValue& json);
};

template <>
struct JsonCodec<bool> {
  static constexpr std::string_view name() { return "Boolean"; }
  static void encode(JsonWriter& w, bool v) { w.boolean(v); }
  static bool decode(const JsonValue& json);
};

template <>
struct JsonCodec<std::int64_t> {
  static constexpr std::string_view name() { return "integer"; }
  static void encode(JsonWriter& w, std::int64_t v) { w.integer(v); }
  static std::int64_t decode(const JsonValue& json);
};

template <>
struct JsonCodec<int> {
  static constexpr std::string_view name() { return "integer"; }
  static void encode(JsonWriter& w, int v) { w.integer(v); }
  static int decode(const JsonValue& json);
};

template <>
struct JsonCodec<Date> {
  static constexpr std::string_view name() { return "date"; }
  static void encode(JsonWriter& w, Date v) { w.date(v); }
  static Date decode(const JsonValue& json);
};

// Raises the error for a text that names no case of an enumeration.
[[noreturn]] void throwUnknownRawValue(std::string_view typeName, const JsonValue& json);

template <RawValueEnum E>
struct JsonCodec<E> {
  static constexpr std::string_view name() { return RawValues<E>::kTypeName; }
  static void encode(JsonWriter& w, E v) { w.string(rawValue(v)); }
  static E decode(const JsonValue& json) {
    std::string storage;
    if (auto value = fromRawValue<E>(json.isString() ? jsonText(json, storage) : std::string_view{})) {
      return *value;
    }
    throwUnknownRawValue(RawValues<E>::kTypeName, json);
  }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static std::string_view name() {
    static const std::string text = "array of " + std::string(JsonCodec<T>::name());
    return text;
  }
  static void encode(JsonWriter& w, const std::vector<T>& values) {
    w.beginArray();
    for (const T& v : values)
      w.value(v);
    w.endArray();
  }
  static std::vector<T> decode(const JsonValue& json) {
    JsonArrayReader elements(json);
    std::vector<T> out;
    out.reserve(elements.count());
    while (const JsonValue* element = elements.next()) {
      try {
        out.push_back(JsonCodec<T>::decode(*element));
      } catch (JsonDecodeError& error) {
        error.enclosedByIndex(elements.index());
        throw;
      }
    }
    return out;
  }
};

// A dictionary keyed by text: a JSON object, written in ascending byte order of its keys. Keys are read in
// their canonical composed form.
// Calls `visit` with each member of an object value, its key in canonical composed form; throws "must be an
// object" for anything else.
void forEachJsonMember(const JsonValue& json,
                       const std::function<void(std::string key, const JsonValue&)>& visit);

template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static std::string_view name() {
    static const std::string text = "dictionary of " + std::string(JsonCodec<T>::name());
    return text;
  }
  static void encode(JsonWriter& w, const std::map<std::string, T>& values) {
    w.beginObject();
    for (const auto& [key, v] : values)
      w.field(key, v);
    w.endObject();
  }
  static std::map<std::string, T> decode(const JsonValue& json) {
    std::map<std::string, T> out;
    forEachJsonMember(json, [&out](std::string key, const JsonValue& member) {
      try {
        T value = JsonCodec<T>::decode(member);
        out.insert_or_assign(std::move(key), std::move(value));
      } catch (JsonDecodeError& error) {
        error.enclosedBy(name(), key);
        throw;
      }
    });
    return out;
  }
};

// A platform-keyed dictionary: ["spotify", value, "deezer", value, ...]. A platform named twice keeps its
// later value.
MusicPlatform decodePlatformKey(const JsonValue& element, std::size_t index);
// Called when reading a platform-keyed array failed: throws the odd-length error when the array's length
// is odd, which takes precedence over any other problem in it.
void rejectOddPlatformArray(const JsonValue& json);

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
  static PlatformMap<T> decode(const JsonValue& json) {
    JsonArrayReader elements(json);
    PlatformMap<T> out;
    out.reserve(elements.count() / 2);
    try {
      while (const JsonValue* key = elements.next()) {
        const MusicPlatform platform = decodePlatformKey(*key, elements.index());
        const JsonValue* value = elements.next();
        if (value == nullptr) rejectOddPlatformArray(json);
        try {
          out.insert_or_assign(platform, JsonCodec<T>::decode(*value));
        } catch (JsonDecodeError& error) {
          error.enclosedByIndex(elements.index());
          throw;
        }
      }
    } catch (const JsonDecodeError&) {
      rejectOddPlatformArray(json);
      throw;
    }
    return out;
  }
};

namespace JSON {

// Checks that the text is one well-formed JSON value (nested at most 32 deep) and returns a view of it;
// malformed text throws JsonDecodeError naming `record`. The text must outlive the view.
JsonValue parse(std::string_view bytes, std::string_view record);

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
  const JsonValue document = parse(bytes, JsonCodec<T>::name());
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
