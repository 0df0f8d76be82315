#include "core/connectors/body_excerpt.h"

#include "core/model/unicode_text.h"

namespace mervane {

std::optional<std::string_view> utf8Excerpt(std::string_view body, std::size_t maxCodePoints) {
  if (!isValidUTF8(body)) return std::nullopt;
  std::size_t codePoints = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Every code point of well-formed UTF-8 starts with a byte that is not a continuation byte (10xxxxxx).
    if ((static_cast<unsigned char>(body[i]) & 0xC0) != 0x80) {
      if (codePoints == maxCodePoints) return body.substr(0, i);
      ++codePoints;
    }
  }
  return body;
}

}  // namespace mervane
