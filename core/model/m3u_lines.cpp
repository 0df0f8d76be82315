/*
 * Writes the location of a song in an M3U playlist so that it stays on one line and is read as
 * intended. appendLocation flattens the address with oneLine and tests it with isServiceAddress.
 * An address that passes becomes the location line; otherwise the artist and title text takes its
 * place, prefixed when needsRelativeMark says so. No state is kept between calls.
 */
#include "core/model/m3u_lines.h"

#include "core/model/unicode_text.h"

namespace mervane::M3ULines {

namespace {

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

bool isASCIILetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The pair is consumed together, so "a\r\nb" gives one space, not two.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The other services' addresses are https links.
bool isServiceAddress(std::string_view location) {
  const std::string_view text = trimmingWhitespace(location);
  return startsWithIgnoringASCIICase(text, "http://") || startsWithIgnoringASCIICase(text, "https://") ||
         startsWithIgnoringASCIICase(text, "spotify:");
}

bool needsRelativeMark(std::string_view text) {
  if (text.empty()) return false;
  if (std::string_view("#/\\~").find(text.front()) != std::string_view::npos) return true;
  if (!isASCIILetter(text.front())) return false;
  for (const char c : text.substr(1)) {
    // "AC-DC: Live" reaches the colon and reads as a scheme; "Foo Bar: x" stops at the space and
    // does not.
    if (c == ':') return true;
    if (!isASCIILetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// The comment's space keeps an address such as "EXTINF:..." from reading as a directive.
void appendLocation(std::string& out, std::string_view address, std::string_view artistAndTitle) {
  const std::string line = oneLine(address);
  if (isServiceAddress(line)) {
    out += line;
  } else {
    if (!trimmingWhitespace(line).empty()) {
      out += "# ";
      out += line;
      out += '\n';
    }
    if (needsRelativeMark(artistAndTitle)) out += "./";
    out += artistAndTitle;
  }
  out += '\n';
}

}  // namespace mervane::M3ULines
