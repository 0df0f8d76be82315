#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace mervane {

// The most pixels a picture may claim to have (8192 × 8192) before its data is looked at. Album artwork
// stays far below it; a file claiming more (a few kilobytes can claim billions of pixels) is refused,
// because decoding costs time in proportion to the pixels even when the result is small.
inline constexpr std::int64_t kMaxArtworkPixels = std::int64_t{8192} * 8192;

// The picture in `bytes` as a JPEG of quality 82 whose longer side is at most `maxPixelSize` (never made
// larger; the aspect ratio is kept, the image turned upright by its orientation tag). Only JPEG and PNG are
// read, told apart by their first bytes: any other format (SVG, GIF, BMP, …) gives none without being
// decoded. The decoder is asked for the smaller size, so a large picture never exists in memory at its full
// size. None when the bytes are not such a picture, it claims more than kMaxArtworkPixels, it cannot be
// written, `maxPixelSize` is not positive, or `stop` is requested before the work ends (tested before the
// decode, the scaling and the encoding). Safe on any thread; never throws.
std::optional<std::string> downscaledJPEG(const std::string& bytes, int maxPixelSize,
                                          std::stop_token stop = {});

// The picture of a JPEG that the artwork cache keeps: null unless `bytes` hold a whole JPEG of at most
// `maxPixelSize` on either side that decodes. A JPEG cut short still decodes (the decoder only warns and
// fills the missing part with grey), so it counts as whole only when it ends with the end-of-image marker
// FF D9, which the entropy-coded data before it never contains (the encoder stuffs every FF byte there).
// Safe on any thread; never throws.
QImage cachedJPEGImage(const std::string& bytes, int maxPixelSize);

}  // namespace mervane
