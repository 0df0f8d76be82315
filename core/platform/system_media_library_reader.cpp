/*
 * Refuses to open any media library: the call throws whatever argument it is given.
 */
#include "core/platform/system_media_library_reader.h"

#include "core/model/mervane_error.h"

namespace mervane {

MediaLibrary SystemMediaLibraryReader::open(std::string_view) const {
  throw MervaneError("The media library cannot be read on this system.");
}

}  // namespace mervane
