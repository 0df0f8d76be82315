#include "core/model/json.h"

#include <boost/json.hpp>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/model/sha256.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace json = boost::json;

// --- JsonDecodeError ---

JsonDecodeError::JsonDecodeError(std::string problem) : problem_(std::move(problem)) { rebuild(); }

JsonDecodeError::JsonDecodeError(std::string_view record, std::string_view key, std::string problem)
    : record_(record), subject_("\"" + std::string(key) + "\""), problem_(std::move(problem)), path_(key) {
  rebuild();
}

void JsonDecodeError::prependPath(std::string segment) {
  if (!path_.empty() && path_.front() != '[') segment.push_back('.');
  path_.insert(0, segment);
}

void JsonDecodeError::enclosedBy(std::string_view record, std::string_view key) {
  prependPath(std::string(key));
  if (record_.empty()) {
    record_ = record;
    subject_ = "\"" + std::string(key) + "\"";
    if (element_) subject_ += " element " + std::to_string(*element_);
  }
  rebuild();
}

void JsonDecodeError::enclosedByIndex(std::size_t index) {
  prependPath("[" + std::to_string(index) + "]");
  if (record_.empty() && !element_) element_ = index;
  rebuild();
}

void JsonDecodeError::enclosedByRoot(std::string_view record) {
  prependPath(std::string(record));
  if (record_.empty()) {
    record_ = record;
    subject_ = element_ ? "element " + std::to_string(*element_) : "the document";
  }
  rebuild();
}

void JsonDecodeError::rebuild() {
  message_ = "Cannot read " + (record_.empty() ? std::string("JSON") : record_) + ": " +
             (subject_.empty() ? std::string("the value") : subject_) + " " + problem_;
  if (!path_.empty() && path_ != record_) message_ += " (at " + path_ + ")";
}

// --- JsonWriter ---

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  out.push_back('"');
  int32_t runStart = 0;
  int32_t i = 0;
  auto flush = [&](int32_t end) {
    if (end > runStart) out.append(text.data() + runStart, static_cast<size_t>(end - runStart));
  };
  while (i < length) {
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b != '"' && b != '\\' && b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      if (c < 0) {
        flush(start);
        out.append("\xEF\xBF\xBD");
        runStart = i;
      }
      continue;
    }
    flush(i);
    switch (b) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0f]);
    }
    ++i;
    runStart = i;
  }
  flush(length);
  out.push_back('"');
}

}  // namespace

JsonWriter::JsonWriter(bool pretty) : pretty_(pretty) { out_.reserve(256); }

JsonWriter::JsonWriter(bool pretty, Sink sink, std::size_t chunkBytes)
    : pretty_(pretty), sink_(std::move(sink)), chunkBytes_(chunkBytes) {
  out_.reserve(chunkBytes + 4096);
}

void JsonWriter::finish() {
  if (sink_ && !out_.empty()) {
    sink_(out_);
    out_.clear();
  }
}

void JsonWriter::newline() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::beforeValue() {
  flushIfFull();
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.isObject) throw std::logic_error("JsonWriter: a value inside an object needs a key");
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (pretty_) newline();
}

void JsonWriter::beginObject() {
  beforeValue();
  out_.push_back('{');
  levels_.push_back(Level{true, true});
}

void JsonWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  levels_.push_back(Level{false, true});
}

void JsonWriter::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (pretty_ && !empty) newline();
  out_.push_back(bracket);
}

void JsonWriter::endObject() { close('}'); }

void JsonWriter::endArray() { close(']'); }

void JsonWriter::key(std::string_view name) {
  flushIfFull();
  Level& level = levels_.back();
#ifndef NDEBUG
  if (!level.empty && !(level.lastKey < name)) {
    throw std::logic_error("JsonWriter: key \"" + std::string(name) + "\" is out of ascending order");
  }
  level.lastKey = name;
#endif
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (pretty_) newline();
  appendEscaped(out_, name);
  out_.append(pretty_ ? ": " : ":");
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendEscaped(out_, text);
}

void JsonWriter::integer(std::int64_t number) {
  beforeValue();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, result.ptr);
}

void JsonWriter::boolean(bool flag) {
  beforeValue();
  out_.append(flag ? "true" : "false");
}

void JsonWriter::date(Date date) {
  const auto text = formatISO8601(date);
  if (!text) throw JsonEncodeError("A date outside the years 0000 to 9999 cannot be written.");
  beforeValue();
  out_.push_back('"');
  out_.append(*text);
  out_.push_back('"');
}

// --- JsonObjectReader ---

JsonObjectReader::JsonObjectReader(const json::value& value, std::string_view record) : record_(record) {
  if (!value.is_object()) throw JsonDecodeError("must be an object");
  object_ = &value.get_object();
}

const json::value* JsonObjectReader::find(std::string_view key) const {
  const auto& object = *static_cast<const json::object*>(object_);
  const std::size_t size = object.size();
  const json::key_value_pair* entries = object.begin();
  for (std::size_t step = 0; step < size; ++step) {
    std::size_t i = cursor_ + step;
    if (i >= size) i -= size;
    if (entries[i].key() == key) {
      cursor_ = i + 1 < size ? i + 1 : 0;
      const json::value& v = entries[i].value();
      return v.is_null() ? nullptr : &v;
    }
  }
  return nullptr;
}

// --- primitive codecs ---

std::string_view jsonStringView(const json::value& v) {
  if (!v.is_string()) throw JsonDecodeError("must be a string");
  const json::string& s = v.get_string();
  return {s.data(), s.size()};
}

std::string JsonCodec<std::string>::decode(const json::value& v) { return toNFC(jsonStringView(v)); }

bool JsonCodec<bool>::decode(const json::value& v) {
  if (!v.is_bool()) throw JsonDecodeError("must be true or false");
  return v.get_bool();
}

std::int64_t JsonCodec<std::int64_t>::decode(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64: return v.get_int64();
    case json::kind::uint64:
      if (v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.get_uint64());
      }
      throw JsonDecodeError("is out of range");
    case json::kind::double_: {
      const double d = v.get_double();
      if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return static_cast<std::int64_t>(d);
      }
      throw JsonDecodeError("must be a whole number in range");
    }
    default: throw JsonDecodeError("must be an integer");
  }
}

int JsonCodec<int>::decode(const json::value& v) {
  const std::int64_t wide = JsonCodec<std::int64_t>::decode(v);
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    throw JsonDecodeError("is out of range");
  }
  return static_cast<int>(wide);
}

Date JsonCodec<Date>::decode(const json::value& v) {
  if (!v.is_string()) throw JsonDecodeError("must be an ISO 8601 date text");
  const std::string_view text = jsonStringView(v);
  if (auto date = parseISO8601(text)) return *date;
  throw JsonDecodeError("is not an ISO 8601 date with whole seconds");
}

void throwUnknownRawValue(std::string_view typeName, const json::value& v) {
  if (!v.is_string()) throw JsonDecodeError("must be a string naming a " + std::string(typeName));
  std::string shown(jsonStringView(v).substr(0, 64));
  throw JsonDecodeError("names no " + std::string(typeName) + ": \"" + toNFC(shown) + "\"");
}

const json::value* jsonArrayBegin(const json::value& v, std::size_t& count) {
  if (!v.is_array()) throw JsonDecodeError("must be an array");
  const json::array& array = v.get_array();
  count = array.size();
  return array.data();
}

std::vector<std::pair<std::string, const json::value*>> jsonObjectMembers(const json::value& v) {
  if (!v.is_object()) throw JsonDecodeError("must be an object");
  const json::object& object = v.get_object();
  std::vector<std::pair<std::string, const json::value*>> members;
  members.reserve(object.size());
  for (const auto& member : object) {
    members.emplace_back(toNFC(std::string_view(member.key().data(), member.key().size())), &member.value());
  }
  return members;
}

MusicPlatform decodePlatformKey(const json::value* elements, std::size_t count, std::size_t index) {
  if (count % 2 != 0) throw JsonDecodeError("must hold platform and value pairs (its length is odd)");
  try {
    return JsonCodec<MusicPlatform>::decode(elements[index]);
  } catch (JsonDecodeError& error) {
    error.enclosedByIndex(index);
    throw;
  }
}

// --- JSON ---

namespace JSON {

json::value parse(std::string_view bytes, std::string_view record) {
  json::parser parser(json::make_shared_resource<json::monotonic_resource>());
  boost::system::error_code ec;
  const std::size_t consumed = parser.write(bytes.data(), bytes.size(), ec);
  if (ec) {
    JsonDecodeError error("is not valid JSON (" + ec.message() + " at byte " + std::to_string(consumed) + ")");
    error.enclosedByRoot(record);
    throw error;
  }
  return parser.release();
}

std::string hash(std::string_view bytes) { return sha256Hex(bytes); }

}  // namespace JSON

}  // namespace mervane
