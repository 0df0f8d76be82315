#pragma once

#include <string>
#include <utility>

#include "core/model/change.h"

namespace mervane {

// A change listed under a scope (a revision id, a service); its identity is the pair of scope and change
// id, so one change may appear under several scopes as distinct rows.
struct ScopedChange {
  std::string scope{};
  Change change{};

  std::pair<std::string, std::string> identity() const { return {scope, change.id}; }

  friend bool operator==(const ScopedChange&, const ScopedChange&) = default;
};

}  // namespace mervane
