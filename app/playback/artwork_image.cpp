#include "app/playback/artwork_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSize>

namespace mervane {

namespace {

constexpr int kJPEGQuality = 82;

std::optional<std::string> downscale(const std::string& bytes, int maxPixelSize) {
  if (bytes.empty() || maxPixelSize <= 0) return std::nullopt;

  QByteArray input = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer source(&input);
  if (!source.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&source);
  reader.setAutoTransform(true);
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;

  if (image.width() > maxPixelSize || image.height() > maxPixelSize) {
    // A very narrow image keeps at least one pixel across.
    const QSize size =
        image.size().scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) return std::nullopt;
  }

  QByteArray output;
  QBuffer destination(&output);
  if (!destination.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&destination, "jpeg");
  writer.setQuality(kJPEGQuality);
  if (!writer.write(image)) return std::nullopt;
  return std::string(output.constData(), static_cast<std::size_t>(output.size()));
}

}  // namespace

std::optional<std::string> downscaledJPEG(const std::string& bytes, int maxPixelSize) {
  try {
    return downscale(bytes, maxPixelSize);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace mervane
