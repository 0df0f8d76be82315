#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mervane {

// One query item of a service whose lists of ids travel as one comma-joined value: each value is
// percent-encoded on its own and the commas between them stay literal, so an id holding a comma cannot
// pass for two. With `identifiers` set every value must name something: "", "." and ".." are refused.
struct ServiceQueryItem {
  std::string name;
  std::vector<std::string> values;
  bool identifiers = false;

  static ServiceQueryItem text(std::string name, std::string value) {
    return ServiceQueryItem{.name = std::move(name), .values = {std::move(value)}, .identifiers = false};
  }
  static ServiceQueryItem ids(std::string name, std::vector<std::string> ids) {
    return ServiceQueryItem{.name = std::move(name), .values = std::move(ids), .identifiers = true};
  }
};

// The items as "name=value" pairs joined by "&" (no leading "?"); absent when an identifier is refused.
std::optional<std::string> encodeServiceQuery(const std::vector<ServiceQueryItem>& items);

}  // namespace mervane
