#pragma once

#include <optional>
#include <string>

namespace mervane {

// The image in `bytes` as a JPEG whose longer side is at most `maxPixelSize` pixels; none when the bytes
// are not an image.
std::optional<std::string> downscaledJPEG(const std::string& bytes, int maxPixelSize);

}  // namespace mervane
