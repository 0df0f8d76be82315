#include "app/playback/artwork_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <optional>
#include <string>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

std::string encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return bytes.toStdString();
}

// The image the bytes hold, read as stored (no orientation applied), and its format.
struct Decoded {
  QImage image;
  QByteArray format;
};

Decoded decoded(const std::string& bytes) {
  QByteArray data = QByteArray::fromStdString(bytes);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  Decoded result;
  result.format = reader.format();
  result.image = reader.read();
  return result;
}

QImage filled(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 90, 160));
  return image;
}

// A JPEG stored sideways: the left half red, the right half blue, with an EXIF orientation of 6 (to be
// shown turned a quarter clockwise, so red on top).
std::string sidewaysJPEG() {
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QPainter(&image).fillRect(0, 0, 20, 20, Qt::red);
  const std::string plain = encoded(image, "jpeg");

  // APP1 "Exif": a big-endian TIFF header and one directory entry, Orientation (0x0112) = 6.
  const std::vector<unsigned char> tiff{'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,  // header, IFD at 8
                                        0x00, 0x01,                                      // one entry
                                        0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,  // SHORT, count 1
                                        0x00, 0x06, 0x00, 0x00,                          // value 6
                                        0x00, 0x00, 0x00, 0x00};                         // no next IFD
  std::string segment = "Exif";
  segment += std::string(2, '\0');
  segment.append(tiff.begin(), tiff.end());
  const std::size_t length = segment.size() + 2;
  std::string app1 = {'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
  app1 += segment;
  return plain.substr(0, 2) + app1 + plain.substr(2);
}

TEST(DownscaledJPEG, ShrinksTheLongerSideToTheLimitAndNeverEnlarges) {
  struct Case {
    QImage image;
    const char* format;
    QSize expected;
  };
  const std::vector<Case> cases{
      {filled(3000, 1500), "png", QSize(280, 140)}, {filled(1500, 3000), "jpeg", QSize(140, 280)},
      {filled(280, 280), "png", QSize(280, 280)},   {filled(200, 100), "png", QSize(200, 100)},
      {filled(1, 1), "bmp", QSize(1, 1)},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> jpeg = downscaledJPEG(encoded(c.image, c.format), 280);
    ASSERT_TRUE(jpeg) << c.image.width() << "x" << c.image.height();
    const Decoded result = decoded(*jpeg);
    EXPECT_EQ(result.format, "jpeg");
    EXPECT_EQ(result.image.size(), c.expected) << c.image.width() << "x" << c.image.height();
    const QColor middle = result.image.pixelColor(result.image.width() / 2, result.image.height() / 2);
    EXPECT_NEAR(middle.blue(), 160, 8);
  }
}

TEST(DownscaledJPEG, TurnsAnImageUprightByItsOrientationTag) {
  const std::string sideways = sidewaysJPEG();
  ASSERT_EQ(decoded(sideways).image.size(), QSize(40, 20));

  const std::optional<std::string> jpeg = downscaledJPEG(sideways, 280);
  ASSERT_TRUE(jpeg);
  const QImage upright = decoded(*jpeg).image;
  ASSERT_EQ(upright.size(), QSize(20, 40));
  EXPECT_GT(upright.pixelColor(10, 5).red(), 200);
  EXPECT_LT(upright.pixelColor(10, 5).blue(), 60);
  EXPECT_GT(upright.pixelColor(10, 35).blue(), 200);
  EXPECT_LT(upright.pixelColor(10, 35).red(), 60);
}

TEST(DownscaledJPEG, GivesNothingForWhatIsNotAnImage) {
  const std::string jpeg = encoded(filled(64, 32), "jpeg");
  for (const std::string& bytes :
       {std::string(), std::string("not an image at all"), std::string(512, '\0'), jpeg.substr(0, 4)}) {
    EXPECT_EQ(downscaledJPEG(bytes, 280), std::nullopt) << bytes.size() << " bytes";
  }
  EXPECT_EQ(downscaledJPEG(jpeg, 0), std::nullopt);
}

}  // namespace MERVANE_TEST_FILE_ID
