#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervane {

// Names and values of a URL query or a form body, in the order they are written.
using QueryItems = std::vector<std::pair<std::string, std::string>>;

// The text with every byte outside the unreserved characters (ASCII letters, digits and "-._~") written as
// "%" and two upper-case hexadecimal digits, so "+", "&", "=", "#", "%" and blanks are all encoded. For a
// value placed into a query that the caller writes itself.
std::string percentEncodeQueryValue(std::string_view text);

// The text as one path segment: the unreserved characters, "!$&'()*+,;=", ":" and "@" stay; "/", "?", "#",
// "%", blanks, other ASCII and every byte of a non-ASCII character are encoded. Absent for "", "." and
// "..", which would not name a segment of their own.
std::optional<std::string> percentEncodePathSegment(std::string_view text);

// A query item's name or value: like a query value, except that "!$'()*,;:@/?" also stay literal (so a
// redirect address keeps its colons and slashes), while "&", "=", "+", "#", "%" and blanks are encoded.
std::string percentEncodeQueryItem(std::string_view text);

// An "application/x-www-form-urlencoded" body: "name=value" pairs joined by "&", in the given order. Names
// and values keep ASCII letters, digits and "-._~!$'()*,;:@" literal; a blank is "%20" and every other byte
// "%XX" (upper-case).
std::string formEncode(const QueryItems& fields);

// `base` + `path` + "?" + the items as "name=value" pairs joined by "&", each name and value encoded by
// percentEncodeQueryItem ("?" and the items are left out when there are none). `base` is an absolute
// "http" or "https" address without query or fragment, e.g. "https://host:8443" or "https://host/prefix";
// one trailing "/" of it is dropped. Absent when `base` is not such an address or `path` holds a blank, a
// control character, "?" or "#".
std::optional<std::string> urlWithQueryItems(std::string_view base, std::string_view path,
                                             const QueryItems& items);

}  // namespace mervane
