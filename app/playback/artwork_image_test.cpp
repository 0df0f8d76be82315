#include "app/playback/artwork_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/temporary_folder.h"

using namespace mervane;
using namespace mervane::test;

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
std::string sidewaysJPEG(QSize stored) {
  QImage image(stored, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QPainter(&image).fillRect(0, 0, stored.width() / 2, stored.height(), Qt::red);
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
      {filled(1, 1), "png", QSize(1, 1)},           {filled(5000, 4), "jpeg", QSize(280, 1)},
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
  // Shrunk or not: the smaller size asked of the decoder is that of the picture as stored.
  for (const auto& [stored, upright] :
       {std::pair(QSize(40, 20), QSize(20, 40)), std::pair(QSize(600, 300), QSize(140, 280))}) {
    const std::string sideways = sidewaysJPEG(stored);
    ASSERT_EQ(decoded(sideways).image.size(), stored);

    const std::optional<std::string> jpeg = downscaledJPEG(sideways, 280);
    ASSERT_TRUE(jpeg);
    const QImage result = decoded(*jpeg).image;
    ASSERT_EQ(result.size(), upright);
    const int middle = upright.width() / 2;
    const int quarter = upright.height() / 4;
    EXPECT_GT(result.pixelColor(middle, quarter).red(), 200);
    EXPECT_LT(result.pixelColor(middle, quarter).blue(), 60);
    EXPECT_GT(result.pixelColor(middle, 3 * quarter).blue(), 200);
    EXPECT_LT(result.pixelColor(middle, 3 * quarter).red(), 60);
  }
}

TEST(DownscaledJPEG, GivesNothingForWhatIsNotAnImage) {
  const std::string jpeg = encoded(filled(64, 32), "jpeg");
  for (const std::string& bytes :
       {std::string(), std::string("not an image at all"), std::string(512, '\0'), jpeg.substr(0, 4)}) {
    EXPECT_EQ(downscaledJPEG(bytes, 280), std::nullopt) << bytes.size() << " bytes";
  }
  EXPECT_FALSE(downscaledJPEG(jpeg, 0));

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(downscaledJPEG(jpeg, 280, stopped.get_token()));
}

TEST(DownscaledJPEG, GivesNoPictureForFormatsOtherThanJPEGAndPNG) {
  // An SVG draws what its <image> names, files on this computer included.
  const TemporaryFolder temporary("mervane-artwork-image");
  const std::filesystem::path local = temporary.path() / "private.png";
  ASSERT_TRUE(filled(64, 64).save(QString::fromStdString(local.string()), "png"));
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" )"
      R"(height="64"><image xlink:href=")" +
      local.string() + R"(" x="0" y="0" width="64" height="64"/></svg>)";
  // One transparent pixel.
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF\x21\xF9\x04\x01\x00\x00"
      "\x00\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
      43);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"SVG", svg},
      {"GIF", gif},
      {"BMP", encoded(filled(64, 32), "bmp")},
      {"ICO", encoded(filled(32, 32), "ico")},
  };
  for (const Case& c : cases) {
    // Each is a picture Qt reads; the SVG one shows the local file.
    const QImage readable = QImage::fromData(QByteArray::fromStdString(c.bytes));
    ASSERT_FALSE(readable.isNull()) << c.name;
    if (c.bytes == svg) {
      EXPECT_NEAR(readable.pixelColor(32, 32).blue(), 160, 8);
    }
    // Refused by their first bytes, before any decoding.
    EXPECT_FALSE(downscaledJPEG(c.bytes, 280)) << c.name;
  }
}

// The most memory Qt lets one decode take, for the scope of a test.
class AllocationLimit {
 public:
  explicit AllocationLimit(int megabytes) : previous_(QImageReader::allocationLimit()) {
    QImageReader::setAllocationLimit(megabytes);
  }
  ~AllocationLimit() { QImageReader::setAllocationLimit(previous_); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;

 private:
  int previous_;
};

TEST(DownscaledJPEG, DecodesALargePictureAtTheSizeItIsShrunkTo) {
  struct Case {
    const char* format;
    QSize size;
    QSize expected;
  };
  const Case cases[] = {
      {"jpeg", QSize(5600, 5600), QSize(280, 280)},
      {"jpeg", QSize(5600, 2800), QSize(280, 140)},
      {"png", QSize(5600, 5600), QSize(280, 280)},
  };
  for (const Case& c : cases) {
    const std::string bytes = encoded(filled(c.size.width(), c.size.height()), c.format);
    // Decoded in full, the picture takes 60 to 125 MB: within 16 MB only a decode at the smaller size
    // gets through.
    const AllocationLimit limit(16);
    const std::optional<std::string> jpeg = downscaledJPEG(bytes, 280);
    ASSERT_TRUE(jpeg) << c.format << " " << c.size.width() << "x" << c.size.height();
    const Decoded result = decoded(*jpeg);
    EXPECT_EQ(result.image.size(), c.expected) << c.format << " " << c.size.width() << "x" << c.size.height();
    EXPECT_NEAR(result.image.pixelColor(c.expected.width() / 2, c.expected.height() / 2).blue(), 160, 8);
  }
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// A PNG that claims a size, with hardly any picture data.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
  const std::string header = "IHDR" + bigEndian(width) + bigEndian(height) + std::string("\x08\x02\0\0\0", 5);
  const std::string data("IDAT\x78\x01\x63\x00\x00\x00\x01\x00\x01", 13);
  return std::string("\x89PNG\r\n\x1A\n", 8) + bigEndian(13) + header + bigEndian(crc32(header)) +
         bigEndian(static_cast<std::uint32_t>(data.size() - 4)) + data + bigEndian(crc32(data)) +
         bigEndian(0) + "IEND" + bigEndian(crc32("IEND"));
}

// A small JPEG whose frame header claims a size.
std::string jpegClaiming(std::uint16_t width, std::uint16_t height) {
  std::string bytes = encoded(filled(16, 16), "jpeg");
  const std::size_t frame = bytes.find("\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  bytes[frame + 5] = static_cast<char>(height >> 8);
  bytes[frame + 6] = static_cast<char>(height & 0xFF);
  bytes[frame + 7] = static_cast<char>(width >> 8);
  bytes[frame + 8] = static_cast<char>(width & 0xFF);
  return bytes;
}

// Packs bits as deflate does: values least significant bit first, Huffman codes most significant first.
class DeflateBits {
 public:
  void value(std::uint32_t bits, int count) {
    for (int bit = 0; bit < count; ++bit)
      put((bits >> bit) & 1u);
  }
  void code(std::uint32_t bits, int count) {
    for (int bit = count - 1; bit >= 0; --bit)
      put((bits >> bit) & 1u);
  }
  std::string finished() {
    if (filled_ > 0) bytes_ += static_cast<char>(pending_);
    return bytes_;
  }

 private:
  void put(std::uint32_t bit) {
    pending_ |= bit << filled_;
    if (++filled_ == 8) {
      bytes_ += static_cast<char>(pending_);
      pending_ = 0;
      filled_ = 0;
    }
  }

  std::string bytes_;
  std::uint32_t pending_ = 0;
  int filled_ = 0;
};

// A black PNG (8-bit RGB) whose picture data, all zero bytes, is packed a thousandfold: one literal zero,
// then copies of 258 bytes of what came before. RGB is the kind Qt can decode into a small picture without
// holding the whole one, so only the count of pixels limits the work.
std::string blackPNG(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t raw = std::uint64_t{height} * (1 + 3 * std::uint64_t{width});
  DeflateBits bits;
  bits.value(1, 1);          // the last block
  bits.value(1, 2);          // with the fixed codes
  bits.code(0b00110000, 8);  // the literal 0
  std::uint64_t left = raw - 1;
  for (; left >= 258; left -= 258) {
    bits.code(0b11000101, 8);  // length 258
    bits.code(0, 5);           // distance 1
  }
  for (; left > 0; --left)
    bits.code(0b00110000, 8);
  bits.code(0, 7);  // end of block
  const std::uint32_t adler = static_cast<std::uint32_t>((raw % 65521) << 16 | 1);
  const std::string data = "IDAT" + std::string("\x78\x01", 2) + bits.finished() + bigEndian(adler);
  const std::string header = "IHDR" + bigEndian(width) + bigEndian(height) + std::string("\x08\x02\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + bigEndian(13) + header + bigEndian(crc32(header)) +
         bigEndian(static_cast<std::uint32_t>(data.size() - 4)) + data + bigEndian(crc32(data)) +
         bigEndian(0) + "IEND" + bigEndian(crc32("IEND"));
}

TEST(DownscaledJPEG, RefusesAPictureClaimingMorePixelsThanArtworkHas) {
  // The packing holds: a small black PNG decodes in full.
  const QImage small = decoded(blackPNG(300, 200)).image;
  ASSERT_EQ(small.size(), QSize(300, 200));
  EXPECT_EQ(small.pixelColor(150, 100), QColor(Qt::black));

  // Decoding pixels costs time whatever the size they are shrunk to: 81 million of them in a file of a
  // megabyte or two, or in a header alone, are refused before any decoding.
  QImage blank(9000, 9000, QImage::Format_Mono);
  blank.fill(0);
  const std::pair<const char*, std::string> refused[] = {
      {"a 9000 x 9000 RGB PNG", blackPNG(9000, 9000)},
      {"a 9000 x 9000 one-bit PNG", encoded(blank, "png")},
      {"a PNG claiming 100000 x 100000", pngClaiming(100'000, 100'000)},
      {"a JPEG claiming 65000 x 65000", jpegClaiming(65'000, 65'000)},
  };
  for (const auto& [name, bytes] : refused) {
    EXPECT_LT(bytes.size(), 2'000'000u) << name;
    EXPECT_FALSE(downscaledJPEG(bytes, 280)) << name;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
