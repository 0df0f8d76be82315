#pragma once

#include <optional>
#include <string>

namespace mervane {

// The image in `bytes` (any format Qt reads) decoded in full, turned upright by its orientation tag, made
// smaller with smooth filtering when its longer side exceeds `maxPixelSize` (never larger; the aspect ratio
// is kept) and written as a JPEG of quality 82. None when the bytes are not a readable image, the image
// cannot be written or `maxPixelSize` is not positive. Safe on any thread; never throws.
std::optional<std::string> downscaledJPEG(const std::string& bytes, int maxPixelSize);

}  // namespace mervane
