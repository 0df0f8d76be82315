/*
 * Percent-encodes text for the different parts of a URL and for form bodies, and assembles full
 * URLs from a base, a path and query items. The public encoders share one byte-by-byte routine and
 * differ in the punctuation they leave literal. urlWithQueryItems checks base and path but does
 * not encode them, so a caller must encode path segments first.
 */
#include "core/connectors/url_encoding.h"

namespace mervane {

namespace {

bool isASCIIAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string percentEncoded(std::string_view text, std::string_view literalPunctuation) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The unsigned value keeps bytes from 0x80 up from becoming negative table indexes where char
    // is signed. Each byte is encoded by itself: "é" in UTF-8 is C3 A9 and becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if (isASCIIAlphanumeric(byte) || (byte < 0x80 && literalPunctuation.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    }
  }
  return out;
}

constexpr std::string_view kUnreserved = "-._~";
constexpr std::string_view kSegmentPunctuation = "-._~!$&'()*+,;=:@";
// "&", "+" and "=" are absent because they would be read as syntax inside a query.
constexpr std::string_view kQueryItemPunctuation = "-._~!$'()*,;:@/?";
constexpr std::string_view kFormPunctuation = "-._~!$'()*,;:@";

// Only `text` is lowered, so `prefix` must be given in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool holdsBlankControlOrDelimiter(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '?' || c == '#') return true;
  }
  return false;
}

}  // namespace

std::string percentEncodeQueryValue(std::string_view text) {
  return percentEncoded(text, kUnreserved);
}

std::optional<std::string> percentEncodePathSegment(std::string_view text) {
  // Encoding cannot help here: dots are unreserved, and URL resolution treats "." and ".." as
  // steps in the path.
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  return percentEncoded(text, kSegmentPunctuation);
}

std::string percentEncodeQueryItem(std::string_view text) {
  return percentEncoded(text, kQueryItemPunctuation);
}

std::string formEncode(const QueryItems& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // The "=" is added even for an empty name and value, so the body is non-empty after the first
    // field and each later one gets its "&".
    if (!body.empty()) body += '&';
    body += percentEncoded(name, kFormPunctuation);
    body += '=';
    body += percentEncoded(value, kFormPunctuation);
  }
  return body;
}

std::optional<std::string> urlWithQueryItems(std::string_view base, std::string_view path,
                                             const QueryItems& items) {
  std::size_t schemeLength = 0;
  if (startsWithIgnoringCase(base, "https://")) {
    schemeLength = 8;
  } else if (startsWithIgnoringCase(base, "http://")) {
    schemeLength = 7;
  } else {
    return std::nullopt;
  }
  const std::string_view rest = base.substr(schemeLength);
  const std::size_t hostEnd = rest.find('/');
  if (hostEnd == 0 || rest.empty() || holdsBlankControlOrDelimiter(rest)) return std::nullopt;
  if (!path.empty() && (path.front() != '/' || holdsBlankControlOrDelimiter(path))) return std::nullopt;
  if (base.back() == '/' && hostEnd != std::string_view::npos) base.remove_suffix(1);

  std::string url(base);
  url += path;
  // The first item gets "?" and later ones "&"; with no items neither is written.
  char separator = '?';
  for (const auto& [name, value] : items) {
    url += separator;
    url += percentEncodeQueryItem(name);
    url += '=';
    url += percentEncodeQueryItem(value);
    separator = '&';
  }
  return url;
}

}  // namespace mervane
