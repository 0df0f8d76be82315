#pragma once

#include <filesystem>
#include <memory>

#include "app/model/app_model_options.h"
#include "bench/demo_road.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace mervane::bench {

// A Demo model on the workspace at `root`, its simulated services holding the road's accounts, with a
// keychain in memory, no stored connectors and the artwork cache in `artwork`.
inline AppModelOptions demoModelOptions(const Road& road, const std::filesystem::path& root,
                                        const std::filesystem::path& artwork, bool windowed) {
  AppModelOptions options;
  options.demo = true;
  options.root = root;
  options.demoSnapshots = road.accounts;
  options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  options.connectorFactory = [](const KeychainStore&) { return StoredConnectors(); };
  options.artworkCacheFolder = artwork;
  options.windowedProgram = windowed;
  return options;
}

}  // namespace mervane::bench
