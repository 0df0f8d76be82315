#include "app/playback/artwork_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QSize>
#include <string_view>

namespace mervane {

namespace {

constexpr int kJPEGQuality = 82;

// Told by the first bytes, which every file of the format starts with.
bool startsLikeJPEG(std::string_view bytes) {
  return bytes.starts_with(std::string_view("\xFF\xD8\xFF", 3));
}
bool startsLikePNG(std::string_view bytes) {
  return bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8));
}

// A reader of the bytes in the one given format, which never falls back to guessing another format from
// the content. Reads the bytes in place: they must outlive it.
class PhotoReader {
 public:
  PhotoReader(const std::string& bytes, const char* format)
      : data_(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))),
        device_(&data_),
        reader_(&device_, format) {
    device_.open(QIODevice::ReadOnly);
    reader_.setAutoDetectImageFormat(false);
  }
  PhotoReader(const PhotoReader&) = delete;
  PhotoReader& operator=(const PhotoReader&) = delete;

  QImageReader& reader() { return reader_; }

  // The size the header claims; empty when it claims none or more than kMaxArtworkPixels.
  QSize claimedSize() {
    const QSize size = reader_.size();
    if (!size.isValid() || size.isEmpty()) return {};
    if (std::int64_t{size.width()} * size.height() > kMaxArtworkPixels) return {};
    return size;
  }

 private:
  QByteArray data_;
  QBuffer device_;
  QImageReader reader_;
};

// The size with its longer side at most `maxPixelSize`, the aspect ratio kept; a very narrow image keeps at
// least one pixel across.
QSize shrunk(QSize size, int maxPixelSize) {
  if (size.width() <= maxPixelSize && size.height() <= maxPixelSize) return size;
  return size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

std::optional<std::string> downscale(const std::string& bytes, int maxPixelSize,
                                     const std::stop_token& stop) {
  if (maxPixelSize <= 0) return std::nullopt;
  const char* format = startsLikeJPEG(bytes) ? "jpeg" : startsLikePNG(bytes) ? "png" : nullptr;
  if (format == nullptr) return std::nullopt;

  PhotoReader source(bytes, format);
  QImageReader& reader = source.reader();
  reader.setAutoTransform(true);
  const QSize stored = source.claimedSize();
  if (stored.isEmpty() || stop.stop_requested()) return std::nullopt;
  // The size is that of the image as stored; the reader turns it upright after decoding.
  const QSize target = shrunk(stored, maxPixelSize);
  if (target != stored && reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(target);
  QImage image;
  if (!reader.read(&image) || image.isNull() || stop.stop_requested()) return std::nullopt;

  // Shrunk here when the reader could not do it while decoding.
  if (image.width() > maxPixelSize || image.height() > maxPixelSize) {
    image = image.scaled(shrunk(image.size(), maxPixelSize), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull() || stop.stop_requested()) return std::nullopt;
  }

  QByteArray output;
  QBuffer destination(&output);
  if (!destination.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&destination, "jpeg");
  writer.setQuality(kJPEGQuality);
  if (!writer.write(image)) return std::nullopt;
  return std::string(output.constData(), static_cast<std::size_t>(output.size()));
}

QImage cachedImage(const std::string& bytes, int maxPixelSize) {
  if (!startsLikeJPEG(bytes) || !std::string_view(bytes).ends_with("\xFF\xD9")) return {};
  PhotoReader source(bytes, "jpeg");
  const QSize stored = source.claimedSize();
  if (stored.isEmpty() || stored.width() > maxPixelSize || stored.height() > maxPixelSize) return {};
  QImage image;
  if (!source.reader().read(&image)) return {};
  return image;
}

}  // namespace

std::optional<std::string> downscaledJPEG(const std::string& bytes, int maxPixelSize, std::stop_token stop) {
  try {
    return downscale(bytes, maxPixelSize, stop);
  } catch (...) {
    return std::nullopt;
  }
}

QImage cachedJPEGImage(const std::string& bytes, int maxPixelSize) {
  try {
    return cachedImage(bytes, maxPixelSize);
  } catch (...) {
    return {};
  }
}

}  // namespace mervane
