/*
 * Appends the items to one string in their given order and drops the whole string once an
 * identifier is refused, so a caller gets a complete query or none.
 */
#include "core/connectors/service_query_item.h"

#include <cstddef>

#include "core/connectors/url_encoding.h"

namespace mervane {

std::optional<std::string> encodeServiceQuery(const std::vector<ServiceQueryItem>& items) {
  std::string query;
  for (const ServiceQueryItem& item : items) {
    // An item adds at least its "=", so an empty query means this is the first.
    if (!query.empty()) query += "&";
    query += percentEncodeQueryValue(item.name) + "=";
    for (std::size_t i = 0; i < item.values.size(); ++i) {
      const std::string& value = item.values[i];
      if (item.identifiers && (value.empty() || value == "." || value == "..")) return std::nullopt;
      if (i > 0) query += ",";
      query += percentEncodeQueryValue(value);
    }
  }
  return query;
}

}  // namespace mervane
