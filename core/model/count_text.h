#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mervane {

// The word for `n` things: `singular` for exactly one, `plural` for any other count (none included). For
// texts that write the number by other means (grouped digits).
std::string_view countWord(std::int64_t n, std::string_view singular, std::string_view plural);

// "1 <singular>" for one, else "<n> <plural>", the count in plain decimal digits ("0 songs", "1 song").
std::string countText(std::int64_t n, std::string_view singular, std::string_view plural);

// The same with the count already written (with digit grouping, say): "<written> <word for n>".
std::string countTextWith(std::string_view written, std::int64_t n, std::string_view singular,
                          std::string_view plural);

}  // namespace mervane
