/*
 * Checks how a screenshot is made ready for the AI chat: which files are refused and with what
 * sentence, which sizes are tried, and that the result is a bounded PNG without the source's
 * metadata. The helpers build their inputs in memory with Qt, either as plain or noisy images or
 * as PNGs whose header claims a different size. Refusals are tested through the synchronous call,
 * and successful preparation through the coroutine.
 */
#include "app/features/ai_doctor/diagnostic_screenshot.h"
#include "tests/support/run_task.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

QByteArray screenshotTestEncode(const QImage& image, const char* format,
                                const QString& comment = {}) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!comment.isEmpty()) writer.setText(QStringLiteral("Comment"), comment);
  writer.write(image);
  return bytes;
}

// The fixed seed gives the same noise on every run. Noise hardly compresses in a lossless format,
// which keeps the PNG large.
QImage screenshotTestImage(int width, int height, bool noisy = false) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(20, 40, 200));
  if (noisy) {
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
      auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
      // Format_RGB32 expects the unused top byte of a pixel to be 0xFF.
      for (int x = 0; x < width; ++x) line[x] = random.generate() | 0xFF000000u;
    }
  }
  return image;
}

// Catches only the screenshot error type, so anything else escapes and fails the test.
std::string screenshotTestFailure(const QByteArray& file) {
  try {
    prepareDiagnosticScreenshotNow(file);
  } catch (const DiagnosticScreenshotError& e) {
    return e.what();
  }
  return "(no failure)";
}

// The CRC-32 that PNG chunks carry, worked out bit by bit.
quint32 screenshotTestCrc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    // The cast stops a negative char from being sign-extended over the upper bits.
    crc ^= static_cast<quint8>(byte);
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when that bit is set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes the highest byte first, as PNG requires: 4001 becomes 00 00 0F A1.
void screenshotTestPut32(QByteArray& bytes, int at, quint32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// A PNG whose header claims `width` x `height` (with a valid checksum) over one pixel of data:
// only the header may be read before it is refused.
QByteArray screenshotTestPngHeader(quint32 width, quint32 height) {
  QByteArray png = screenshotTestEncode(screenshotTestImage(1, 1), "png");
  screenshotTestPut32(png, 16, width);
  screenshotTestPut32(png, 20, height);
  // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, so it must
  // be computed after both sizes are written.
  screenshotTestPut32(png, 29, screenshotTestCrc32(png.mid(12, 17)));
  return png;
}

TEST(DiagnosticScreenshot, TriesNarrowerSizesWithinTheHeightLimit) {
  EXPECT_EQ(diagnosticScreenshotAttempts(QSize(4000, 3000)).front(), QSize(1600, 1200));
  // The height limit of 1600 allows a width of 1000 * 1600 / 3000 = 533, so the first four
  // attempts coincide; only width 400 goes lower, to 400 x 1200.
  const auto tall = diagnosticScreenshotAttempts(QSize(1000, 3000));
  EXPECT_EQ(tall, (std::vector<QSize>{QSize(533, 1600), QSize(533, 1600), QSize(533, 1600),
                                      QSize(533, 1600), QSize(400, 1200)}));
  // A small image is not enlarged.
  EXPECT_EQ(diagnosticScreenshotAttempts(QSize(300, 200)).back(), QSize(300, 200));
}

TEST(DiagnosticScreenshot, RefusesFilesBeforeDecodingThem) {
  struct Case {
    const char* what;
    QByteArray file;
    std::string failure;
  };
  // One byte over 16 * 1024 * 1024. The expected sentence is about size although the content is no
  // image, so size is checked before format.
  QByteArray oversized(16777217, '\0');
  oversized[0] = static_cast<char>(0x89);
  // 4001 x 4000 is 16,004,000 pixels, just past the limit. The noise at 400 x 1200 is still about
  // 1.4 MB of raw colour, too much for 750 KB.
  const std::vector<Case> cases = {
      {"empty", QByteArray(), "Choose a PNG/JPEG screenshot under 16 MiB"},
      {"one byte over 16 MiB", oversized, "Choose a PNG/JPEG screenshot under 16 MiB"},
      {"a GIF", QByteArray("GIF89a\x01\x00\x01\x00", 10), "Choose a PNG or JPEG screenshot"},
      {"a short PNG signature", QByteArray("\x89PNG\r\n\x1a", 7),
       "Choose a PNG or JPEG screenshot"},
      {"4001 x 4000 pixels", screenshotTestPngHeader(4001, 4000),
       "Screenshot exceeds 16 million pixels"},
      {"noise even at 400 wide", screenshotTestEncode(screenshotTestImage(1000, 3000, true), "png"),
       "Screenshot could not fit within 750 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(screenshotTestFailure(c.file), c.failure) << c.what;
  // A signature alone is no image, and a header beyond the decoder's own limits is refused by
  // it: the decoder's own complaint, before any pixel.
  EXPECT_NE(screenshotTestFailure(QByteArray("\xFF\xD8\xFF\xE0garbage", 11)), "(no failure)");
  EXPECT_NE(screenshotTestFailure(screenshotTestPngHeader(0x7FFFFFFF, 0x7FFFFFFF)), "(no failure)");
}

TEST(DiagnosticScreenshot, ReencodesAsBoundedPngWithoutTheFilesMetadata) {
  const QByteArray jpeg = screenshotTestEncode(screenshotTestImage(4000, 3000), "jpeg",
                                               QStringLiteral("secret@example.com"));
  const QByteArray png = screenshotTestEncode(screenshotTestImage(800, 600), "png",
                                              QStringLiteral("C:/Users/ana/secret"));
  for (const auto& [file, size] :
       {std::pair{jpeg, QSize(1600, 1200)}, std::pair{png, QSize(800, 600)}}) {
    const QByteArray prepared = test::runTask(prepareDiagnosticScreenshot(file));
    EXPECT_TRUE(prepared.startsWith("\x89PNG"));
    EXPECT_LE(prepared.size(), 750000);
    const QImage image = QImage::fromData(prepared, "png");
    EXPECT_EQ(image.size(), size);
    EXPECT_TRUE(image.textKeys().isEmpty());
    // Searches the raw bytes too, since textKeys() shows only what the decoder reports.
    EXPECT_FALSE(prepared.contains("secret"));
  }
  EXPECT_EQ(diagnosticScreenshotDataUrl(QByteArray("\x01\x02", 2)), "data:image/png;base64,AQI=");
}

}  // namespace
}  // namespace lanternwick
