#include "app/playback/artwork_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace mervane {

// Stand-in until the full downscaling lands: decode, shrink to fit, write a JPEG.
std::optional<std::string> downscaledJPEG(const std::string& bytes, int maxPixelSize) {
  QImage image;
  if (bytes.empty() || !image.loadFromData(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))))
    return std::nullopt;
  if (image.width() > maxPixelSize || image.height() > maxPixelSize)
    image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPEG", 82)) return std::nullopt;
  return out.toStdString();
}

}  // namespace mervane
