#pragma once

#include <filesystem>

#include "core/connectors/demo/demo_platform_store.h"

// Writes a Demo workspace before a Demo model opens it, so that window tests start from a full library
// without running an import: the core merges the built-in Demo accounts into an empty library with Apple
// Music as the Master, the vault commits that library as one version and saves the state with the accounts as
// the last reads. The workspace lock is released again before returning.

namespace mervane::test {

void writeDemoWorkspace(const std::filesystem::path& root);
// The same from these accounts in place of the built-in ones.
void writeDemoWorkspace(const std::filesystem::path& root, DemoPlatformStore::Snapshots accounts);

}  // namespace mervane::test
