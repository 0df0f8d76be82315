#pragma once

#include <string_view>

#include "core/platform/media_library_reader.h"

namespace mervane {

// The system's media-library reader. Linux has none, so opening always fails with MervaneError "The
// media library cannot be read on this system."; callers then take their other path.
class SystemMediaLibraryReader final : public MediaLibraryReader {
 public:
  MediaLibrary open(std::string_view apiVersion) const override;
  bool isPresent() const override { return false; }
};

}  // namespace mervane
