/*
 * Turns records into JSON text and JSON text back into values without building a tree in between.
 * The writer appends to one buffer, with a stack of open containers deciding where commas and
 * indentation go, and passes the buffer to a sink, if it has one, when it grows past a threshold.
 * Reading starts with one full check of the text; the views and readers then step over raw bytes
 * and rely on that check, so they do little validation of their own. Where a value ends is
 * remembered in its view, which lets a nested reader spare the outer one a second scan. Errors
 * start with just a problem and gain their place as they climb through the enclosing readers.
 */
#include "core/model/json.h"

#include <unicode/utf8.h>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/model/sha256.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace json = boost::json;

// --- JsonDecodeError ---

JsonDecodeError::JsonDecodeError(std::string problem) : problem_(std::move(problem)) {
  rebuild();
}

// Record and subject are settled at once here, so later enclosing calls extend the path but leave
// the named record and key alone.
JsonDecodeError::JsonDecodeError(std::string_view record, std::string_view key, std::string problem)
    : record_(record), subject_("\"" + std::string(key) + "\""), problem_(std::move(problem)), path_(key) {
  rebuild();
}

// Called from the innermost place outwards, so each segment goes in front. With the path "title",
// the segment "[3]" gives "[3].title"; adding "tracks" then gives "tracks[3].title", because no
// dot goes before a bracket.
void JsonDecodeError::prependPath(std::string segment) {
  if (!path_.empty() && path_.front() != '[') segment.push_back('.');
  path_.insert(0, segment);
}

void JsonDecodeError::enclosedBy(std::string_view record, std::string_view key) {
  prependPath(std::string(key));
  // The first record to enclose the error is the innermost one and keeps the message; outer
  // records add to the path alone. An element index noted earlier joins the subject: index 2 under
  // the key ids reads as "ids" element 2.
  if (record_.empty()) {
    record_ = record;
    subject_ = "\"" + std::string(key) + "\"";
    if (element_) subject_ += " element " + std::to_string(*element_);
  }
  rebuild();
}

void JsonDecodeError::enclosedByIndex(std::size_t index) {
  prependPath("[" + std::to_string(index) + "]");
  // With arrays inside arrays the first call carries the innermost index, and that one stays in
  // the subject; the outer indexes still show in the path.
  if (record_.empty() && !element_) element_ = index;
  rebuild();
}

void JsonDecodeError::enclosedByRoot(std::string_view record) {
  prependPath(std::string(record));
  if (record_.empty()) {
    record_ = record;
    // Reached without a record when the failing value is the root itself or lies in arrays
    // directly below it, so there is no key to name.
    subject_ = element_ ? "element " + std::to_string(*element_) : "the document";
  }
  rebuild();
}

// Must run after each change to the parts: what() is noexcept and hands out a pointer into
// message_, so the text has to be ready beforehand.
void JsonDecodeError::rebuild() {
  message_ = "Cannot read " + (record_.empty() ? std::string("JSON") : record_) + ": " +
             (subject_.empty() ? std::string("the value") : subject_) + " " + problem_;
  // A failure of the root value has a path that is just the record's name, which the message
  // already holds, so the suffix is left out.
  if (!path_.empty() && path_ != record_) message_ += " (at " + path_ + ")";
}

// --- JsonWriter ---

namespace {

// A byte that a JSON string holds as it is and that is whole by itself: ASCII other than a control
// character, a quotation mark or a backslash.
constexpr bool isPlain(std::uint8_t b) {
  return b >= 0x20 && b != '"' && b != '\\' && b < 0x80;
}

// The length of the run of plain bytes the text begins with.
std::size_t plainPrefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isPlain(static_cast<std::uint8_t>(text[i])))
    ++i;
  return i;
}

// The text in quotes, as one piece: most texts need no escaping.
void appendQuoted(std::string& out, std::string_view text, std::string_view after = {}) {
  // One resize makes room for the text, two quotes and whatever follows, so the buffer grows at
  // most once. The text must not point into `out`, since the resize may move that storage.
  const std::size_t at = out.size();
  out.resize(at + text.size() + 2 + after.size());
  char* to = out.data() + at;
  *to++ = '"';
  std::memcpy(to, text.data(), text.size());
  to += text.size();
  *to++ = '"';
  if (!after.empty()) std::memcpy(to, after.data(), after.size());
}

// Plain texts take the one-piece route. Otherwise the loop keeps a pending run from runStart to i
// that can be copied unchanged, and flushes it just before something has to be replaced.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (plainPrefix(text) == text.size()) {
    appendQuoted(out, text);
    return;
  }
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
    if (isPlain(b)) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      const int32_t start = i;
      UChar32 c;
      // U8_NEXT moves i past the sequence and gives a negative c if it is ill-formed. A good
      // sequence simply stays in the pending run; a bad one is replaced by the three bytes of
      // U+FFFD, and the run restarts behind it.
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
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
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

JsonWriter::JsonWriter(bool pretty) : pretty_(pretty) {
  out_.reserve(256);
}

JsonWriter::JsonWriter(bool pretty, Sink sink, std::size_t chunkBytes)
    : pretty_(pretty), sink_(std::move(sink)), chunkBytes_(chunkBytes) {
  // Fullness is tested before a token is added, so the buffer can pass the threshold by one token
  // or more; the extra 4096 bytes absorb ordinary overshoot without a reallocation.
  out_.reserve(chunkBytes + 4096);
}

void JsonWriter::finish() {
  // Without a sink this does nothing, and the text stays in place for take(). The count moves from
  // out_ to handedOver_ after the sink returns, so bytesWritten() gives the same total before and
  // after.
  if (sink_ && !out_.empty()) {
    sink_(out_);
    handedOver_ += out_.size();
    out_.clear();
  }
}

void JsonWriter::newline() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

// Every value passes through here first. It writes the comma and line break an array element
// needs, while a value after a key needs nothing because key() has already written the separator.
// The flush comes before the separator, so a piece handed over here ends between tokens.
void JsonWriter::beforeValue() {
  flushIfFull();
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // A value at the top level has no container and so no separator.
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
  // The level is popped before the line break so that the bracket is indented like the line that
  // opened it. An empty container skips the break and stays as {} or [] in pretty text too.
  levels_.pop_back();
  if (pretty_ && !empty) newline();
  out_.push_back(bracket);
}

void JsonWriter::endObject() {
  close('}');
}

void JsonWriter::endArray() {
  close(']');
}

// Needs an open object, since levels_.back() is read without a check. The ascending order is
// verified in builds without NDEBUG; there an equal key is refused as well, because the comparison
// is strict.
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
  // The usual key needs no escaping, so the quotes, name and colon go in with a single resize.
  if (plainPrefix(name) == name.size()) {
    appendQuoted(out_, name, pretty_ ? ": " : ":");
  } else {
    appendEscaped(out_, name);
    out_.append(pretty_ ? ": " : ":");
  }
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendEscaped(out_, text);
}

void JsonWriter::integer(std::int64_t number) {
  beforeValue();
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, result.ptr);
}

void JsonWriter::boolean(bool flag) {
  beforeValue();
  out_.append(flag ? "true" : "false");
}

void JsonWriter::date(Date date) {
  char text[20];
  // The date is formatted before beforeValue() runs, so a date that cannot be written throws
  // without leaving a stray comma in the text.
  if (!formatISO8601(date, text))
    throw JsonEncodeError("A date outside the years 0000 to 9999 cannot be written.");
  beforeValue();
  appendQuoted(out_, std::string_view(text, sizeof text));
}

void JsonWriter::encoded(std::string_view json) {
  // Compact text has no line breaks or indentation, so inserting it into pretty output would mix
  // the two layouts.
  if (pretty_) throw std::logic_error("JsonWriter: encoded text can only go into compact text");
  beforeValue();
  out_.append(json);
}

std::uint64_t JsonWriter::startValue() {
  beforeValue();
  // Marks the separator as already written, so the next value's beforeValue() adds no second
  // comma. The returned offset therefore points at the value's own first byte, past any comma.
  afterKey_ = true;
  return bytesWritten();
}

void JsonWriter::encodedBySink(std::uint64_t length) {
  // The buffer must be empty: text still held here, such as the comma from startValue(), would
  // reach the destination after the bytes the caller sent, and the order would be wrong.
  if (pretty_ || !sink_ || !out_.empty())
    throw std::logic_error("JsonWriter: only a compact writer whose text was handed over takes sent text");
  afterKey_ = false;
  handedOver_ += length;
}

// --- JsonValue ---

namespace {

bool isJsonWhitespace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

const char* skipWhitespace(const char* p, const char* limit) {
  while (p < limit && isJsonWhitespace(*p))
    ++p;
  return p;
}

// `p` is at the opening quote; returns one past the closing quote.
const char* skipString(const char* p, const char* limit) {
  ++p;
  for (;;) {
    const void* found = std::memchr(p, '"', static_cast<std::size_t>(limit - p));
    if (found == nullptr) return limit;
    const char* quote = static_cast<const char*>(found);
    const char* backslashes = quote;
    // A quote closes the string if an even number of backslashes stands before it. One backslash
    // escapes the quote and the search goes on; two are an escaped backslash, so the quote is
    // real. The walk back stops at p, which keeps it from passing the opening quote.
    while (backslashes > p && backslashes[-1] == '\\')
      --backslashes;
    p = quote + 1;
    if (((quote - backslashes) & 1) == 0) return p;
  }
}

// `p` is at an opening bracket or brace; returns one past its partner.
const char* skipContainer(const char* p, const char* limit) {
  std::size_t depth = 0;
  while (p < limit) {
    const char c = *p;
    // Strings are skipped whole so that brackets inside them do not change the depth. Braces and
    // brackets share one counter, which is enough because the text was checked to pair them
    // properly.
    if (c == '"') {
      p = skipString(p, limit);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return p + 1;
    }
    ++p;
  }
  return limit;
}

// Serves numbers, true, false and null, which have no closing mark of their own: they end at a
// comma, a closing bracket, whitespace or the end of the text.
const char* skipScalar(const char* p, const char* limit) {
  while (p < limit && *p != ',' && *p != '}' && *p != ']' && !isJsonWhitespace(*p))
    ++p;
  return p;
}

// Writes one to four bytes by size: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC, and U+1F600
// becomes F0 9F 98 80.
void appendUTF8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

std::uint32_t hexQuad(const char* p) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
  }
  return value;
}

// The text between the quotes of a checked string; escapes are resolved into `storage`.
std::string_view stringText(const char* begin, const char* end, std::string& storage) {
  const char* first = begin + 1;
  const char* last = end - 1;
  const void* escape = std::memchr(first, '\\', static_cast<std::size_t>(last - first));
  // Without a backslash the view points straight into the JSON text and `storage` is untouched.
  // Callers must keep `storage` alive for the other case.
  if (escape == nullptr) return {first, static_cast<std::size_t>(last - first)};
  const char* p = static_cast<const char*>(escape);
  storage.assign(first, p);
  while (p < last) {
    if (*p != '\\') {
      storage.push_back(*p++);
      continue;
    }
    const char kind = p[1];
    p += 2;
    switch (kind) {
      case 'b':
        storage.push_back('\b');
        break;
      case 'f':
        storage.push_back('\f');
        break;
      case 'n':
        storage.push_back('\n');
        break;
      case 'r':
        storage.push_back('\r');
        break;
      case 't':
        storage.push_back('\t');
        break;
      case 'u': {
        std::uint32_t unit = hexQuad(p);
        p += 4;
        if (unit >= 0xD800 && unit < 0xDC00 && p + 6 <= last && p[0] == '\\' && p[1] == 'u') {
          const std::uint32_t low = hexQuad(p + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
          }
        }
        appendUTF8(storage, unit);
        break;
      }
      default:
        storage.push_back(kind);
        break;  // '"', '\\' and '/'
    }
  }
  return storage;
}

}  // namespace

JsonValue::Kind JsonValue::kind() const {
  // The first byte decides the kind, which works because the text is known to be well formed; what
  // remains for the default is a digit or a minus sign.
  switch (*begin_) {
    case 'n':
      return Kind::null;
    case 't':
    case 'f':
      return Kind::boolean;
    case '"':
      return Kind::string;
    case '[':
      return Kind::array;
    case '{':
      return Kind::object;
    default:
      return Kind::number;
  }
}

const char* JsonValue::end() const {
  // Skipped when a reader has already recorded the end, so a nested object or array that was read
  // through is not scanned again.
  if (end_ == nullptr) {
    switch (*begin_) {
      case '"':
        end_ = skipString(begin_, limit_);
        break;
      case '[':
      case '{':
        end_ = skipContainer(begin_, limit_);
        break;
      default:
        end_ = skipScalar(begin_, limit_);
        break;
    }
  }
  return end_;
}

std::string_view jsonText(const JsonValue& v, std::string& storage) {
  if (!v.isString()) throw JsonDecodeError("must be a string");
  return stringText(v.begin(), v.end(), storage);
}

// --- JsonObjectReader ---

JsonObjectReader::JsonObjectReader(const JsonValue& value, std::string_view record)
    : object_(&value), record_(record) {
  if (!value.isObject()) throw JsonDecodeError("must be an object");
  // An empty object is completed here, so scanMember() can assume a first key exists at next_ when
  // no member is known yet.
  next_ = skipWhitespace(value.begin() + 1, value.limit());
  if (*next_ == '}') {
    value.rememberEnd(next_ + 1);
    next_ = nullptr;
  }
}

JsonObjectReader::~JsonObjectReader() = default;

bool JsonObjectReader::scanMember() const {
  if (next_ == nullptr) return false;
  const char* limit = object_->limit();
  const char* p = next_;
  if (!members_.empty()) {
    // Resumes behind the last known member. If its value was decoded by a reader that reached the
    // end, the position is already remembered in the stored view, and this step costs nothing.
    p = skipWhitespace(members_.back().value.end(), limit);
    if (p >= limit || *p == '}') {
      object_->rememberEnd(p < limit ? p + 1 : limit);
      next_ = nullptr;
      return false;
    }
    p = skipWhitespace(p + 1, limit);  // past the comma
  }
  const char* keyEnd = skipString(p, limit);
  std::string storage;
  std::string_view key = stringText(p, keyEnd, storage);
  // An unescaped key already points into the JSON text. An escaped one lives in local storage and
  // is moved to the heap, and the view is then set anew, because moving a short string can move
  // its characters. The separate allocations keep keys in place when the vector grows.
  if (!storage.empty() && key.data() == storage.data()) {
    escapedKeys_.push_back(std::make_unique<std::string>(std::move(storage)));
    key = *escapedKeys_.back();
  }
  p = skipWhitespace(skipWhitespace(keyEnd, limit) + 1, limit);  // past the colon
  // Strictly ascending keys cannot repeat, so find() may skip its search for an earlier duplicate
  // as long as this flag holds.
  if (!members_.empty() && !(members_.back().key < key)) keysAscending_ = false;
  members_.push_back(Member{key, JsonValue(p, limit)});
  next_ = p;
  return true;
}

// Searches known members from the cursor on, then scans new ones, then looks at those before the
// cursor. Asking in written order meets each key at once; a missing key causes a scan to the
// object's end. The pointer refers into members_, which may move when a later call scans further.
const JsonValue* JsonObjectReader::find(std::string_view key) const {
  auto hit = [&](std::size_t i) -> const JsonValue* {
    cursor_ = i + 1;
    // For the keys a, b, a, asking for b and then a reaches the third member first; this step goes
    // back to the first a. A null first value still counts and makes the key read as missing.
    if (!keysAscending_) {
      // The key may have been written before as well; its first value counts.
      for (std::size_t j = 0; j < i; ++j) {
        if (members_[j].key == key) {
          i = j;
          break;
        }
      }
    }
    const JsonValue& v = members_[i].value;
    return v.isNull() ? nullptr : &v;
  };
  for (std::size_t i = cursor_; i < members_.size(); ++i) {
    if (members_[i].key == key) return hit(i);
  }
  while (scanMember()) {
    if (members_.back().key == key) return hit(members_.size() - 1);
  }
  for (std::size_t i = 0; i < cursor_ && i < members_.size(); ++i) {
    if (members_[i].key == key) return hit(i);
  }
  return nullptr;
}

// --- JsonArrayReader ---

JsonArrayReader::JsonArrayReader(const JsonValue& array) : array_(&array), position_(array.begin()) {
  if (!array.isArray()) throw JsonDecodeError("must be an array");
}

const JsonValue* JsonArrayReader::next() {
  if (done_) return nullptr;
  const char* limit = array_->limit();
  const char* p =
      skipWhitespace(index_ == static_cast<std::size_t>(-1) ? position_ + 1 : current_.end(), limit);
  if (index_ != static_cast<std::size_t>(-1) && p < limit && *p == ',') p = skipWhitespace(p + 1, limit);
  if (p >= limit || *p == ']') {
    array_->rememberEnd(p < limit ? p + 1 : limit);
    done_ = true;
    return nullptr;
  }
  current_ = JsonValue(p, limit);
  ++index_;
  return &current_;
}

std::size_t JsonArrayReader::count() const {
  const char* limit = array_->limit();
  std::size_t elements = 0;
  // Each element is stepped over as the reader steps over it, without decoding it.
  for (const char* p = skipWhitespace(array_->begin() + 1, limit); p < limit;) {
    if (*p == ']') {
      array_->rememberEnd(p + 1);
      break;
    }
    ++elements;
    // A temporary view finds the element's end, so next() keeps its own position and counting may
    // happen before or during a walk.
    p = skipWhitespace(JsonValue(p, limit).end(), limit);
    if (p < limit && *p == ',') p = skipWhitespace(p + 1, limit);
  }
  return elements;
}

// --- primitive codecs ---

std::string JsonCodec<std::string>::decode(const JsonValue& v) {
  std::string storage;
  // toNFC receives the view while `storage` is still alive; the view may point into it.
  return toNFC(jsonText(v, storage));
}

VerbatimText JsonCodec<VerbatimText>::decode(const JsonValue& v) {
  std::string storage;
  return {std::string(jsonText(v, storage))};
}

bool JsonCodec<bool>::decode(const JsonValue& v) {
  if (v.kind() != JsonValue::Kind::boolean) throw JsonDecodeError("must be true or false");
  return *v.begin() == 't';
}

std::int64_t JsonCodec<std::int64_t>::decode(const JsonValue& v) {
  if (v.kind() != JsonValue::Kind::number) throw JsonDecodeError("must be an integer");
  const char* first = v.begin();
  const char* last = v.end();
  const std::string_view text(first, static_cast<std::size_t>(last - first));
  // Plain integers are read exactly. On checked number text the conversion can fail just for size,
  // hence the message.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t value = 0;
    if (std::from_chars(first, last, value).ec == std::errc{}) return value;
    throw JsonDecodeError("is out of range");
  }
  double d = 0;
  const bool read = std::from_chars(first, last, d).ec == std::errc{};
  // Whole numbers in other notations are accepted: 5.0 and 1e3 pass, 1.5 does not. The upper bound
  // is 2^63 and is excluded, because the largest int64 has no exact double and casting 2^63 would
  // overflow.
  if (read && std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
      d < 9223372036854775808.0) {
    return static_cast<std::int64_t>(d);
  }
  throw JsonDecodeError("must be a whole number in range");
}

int JsonCodec<int>::decode(const JsonValue& v) {
  // Reads through the wider type so that notation and error texts match, then narrows after the
  // range test.
  const std::int64_t wide = JsonCodec<std::int64_t>::decode(v);
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    throw JsonDecodeError("is out of range");
  }
  return static_cast<int>(wide);
}

Date JsonCodec<Date>::decode(const JsonValue& v) {
  // Tested here so that a wrong kind is reported as a date problem, not with jsonText's general
  // message.
  if (!v.isString()) throw JsonDecodeError("must be an ISO 8601 date text");
  std::string storage;
  if (auto date = parseISO8601(jsonText(v, storage))) return *date;
  throw JsonDecodeError("is not an ISO 8601 date with whole seconds");
}

void throwUnknownRawValue(std::string_view typeName, const JsonValue& v) {
  if (!v.isString()) throw JsonDecodeError("must be a string naming a " + std::string(typeName));
  std::string storage;
  // At most 64 bytes of the text are quoted, which keeps a huge value from swelling the message.
  std::string shown(jsonText(v, storage).substr(0, 64));
  throw JsonDecodeError("names no " + std::string(typeName) + ": \"" + toNFC(shown) + "\"");
}

// Unlike JsonObjectReader, this stores no members: each one is visited in written order, with
// repeated keys and null values included, so the visitor decides what a duplicate means.
void forEachJsonMember(const JsonValue& json,
                       const std::function<void(std::string key, const JsonValue&)>& visit) {
  if (!json.isObject()) throw JsonDecodeError("must be an object");
  const char* limit = json.limit();
  const char* p = skipWhitespace(json.begin() + 1, limit);
  while (p < limit && *p != '}') {
    const char* keyEnd = skipString(p, limit);
    std::string storage;
    std::string key = toNFC(stringText(p, keyEnd, storage));
    const JsonValue value(skipWhitespace(skipWhitespace(keyEnd, limit) + 1, limit), limit);
    visit(std::move(key), value);
    // Taken after the visit on purpose: a reader inside the visitor may have recorded the value's
    // end, which saves scanning it here.
    p = skipWhitespace(value.end(), limit);
    if (p < limit && *p == ',') p = skipWhitespace(p + 1, limit);
  }
  json.rememberEnd(p < limit ? p + 1 : limit);
}

MusicPlatform decodePlatformKey(const JsonValue& element, std::size_t index) {
  try {
    return JsonCodec<MusicPlatform>::decode(element);
  } catch (JsonDecodeError& error) {
    error.enclosedByIndex(index);
    throw;
  }
}

// Returns normally for an even length, so a caller handling another failure can go on to rethrow
// its own error.
void rejectOddPlatformArray(const JsonValue& json) {
  JsonArrayReader elements(json);
  std::size_t count = 0;
  while (elements.next() != nullptr)
    ++count;
  if (count % 2 != 0) throw JsonDecodeError("must hold platform and value pairs (its length is odd)");
}

// --- JSON ---

namespace {

// Accepts every event: the parser alone decides whether the text is well formed.
struct WellFormedCheck {
  // The largest possible limits, so that no text is refused for the size of an object, array, key
  // or string.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  using error_code = boost::system::error_code;
  using string_view = json::string_view;
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code&) { return true; }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code&) { return true; }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_double(double, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

}  // namespace

namespace JSON {

JsonValue parse(std::string_view bytes, std::string_view record) {
  // The default options refuse comments and trailing commas, which the scanners above do not know
  // how to step over.
  json::basic_parser<WellFormedCheck> parser(json::parse_options{});
  boost::system::error_code ec;
  // The first argument says that no more input follows, so text that stops in the middle of a
  // value is an error and not a pause. Leftover bytes after a complete value are turned into an
  // error on the next line.
  std::size_t consumed = parser.write_some(false, bytes.data(), bytes.size(), ec);
  if (!ec && consumed < bytes.size()) ec = json::error::extra_data;
  if (ec) {
    JsonDecodeError error("is not valid JSON (" + ec.message() + " at byte " + std::to_string(consumed) +
                          ")");
    error.enclosedByRoot(record);
    throw error;
  }
  const char* limit = bytes.data() + bytes.size();
  // Leading whitespace is skipped because a view must begin at its value's first byte, from which
  // kind() tells what it is.
  return JsonValue(skipWhitespace(bytes.data(), limit), limit);
}

std::string hash(std::string_view bytes) {
  return sha256Hex(bytes);
}

}  // namespace JSON

}  // namespace mervane
