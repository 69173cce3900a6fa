/*
 * Checks a picked PNG or JPEG and rewrites it as a PNG small enough for the chat. The asynchronous
 * entry point hands the bytes to a worker, which runs the synchronous preparation and returns the
 * PNG or an error text. The preparation sniffs the format, reads the dimensions, then decodes and
 * encodes at one target size after another until a result fits. The data URL helper turns the
 * finished bytes into text.
 */
#include "app/features/ai_doctor/diagnostic_screenshot.h"

#include "app/core/rounding.h"
#include "app/core/worker_pool.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <optional>

namespace lanternwick {
namespace {

constexpr int kScreenshotWidths[] = {1600, 1200, 900, 640, 400};

// Both ends of the clamp matter: a 4000x1 image scaled to 1600 wide gives a height of 0.4, which
// rounds to 0 and is raised to 1.
int screenshotClampedSide(double value) {
  const auto rounded = roundHalfAwayFromZero(value);
  return static_cast<int>(
      std::clamp<std::int64_t>(rounded, 1, DiagnosticScreenshotLimits::kMaxSide));
}

const char* screenshotFormatOf(const QByteArray& file) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
  if (file.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E &&
      bytes[3] == 0x47) {
    return "png";
  }
  if (file.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "jpeg";
  return nullptr;
}

// Carries a failure out of the worker as a value; prepareDiagnosticScreenshot turns it back into
// an exception.
struct ScreenshotOutcome {
  QByteArray png;
  std::optional<std::string> error;
};

ScreenshotOutcome screenshotOutcomeOf(const QByteArray& file) {
  try {
    return {prepareDiagnosticScreenshotNow(file), std::nullopt};
  } catch (const std::exception& e) {
    return {QByteArray(), std::string(e.what())};
  }
}

}  // namespace

std::vector<QSize> diagnosticScreenshotAttempts(QSize size) {
  std::vector<QSize> attempts;
  if (size.width() <= 0 || size.height() <= 0) return attempts;
  for (const int maxWidth : kScreenshotWidths) {
    const int w0 = std::min(size.width(), maxWidth);
    // The width follows from the clamped height, which keeps the proportions. For 1080x2400 the
    // first step gives 2400, clamped to 1600, so the width becomes 720; the 640 step gives
    // 640x1422.
    const int height =
        screenshotClampedSide(static_cast<double>(size.height()) * w0 / size.width());
    const int width =
        screenshotClampedSide(static_cast<double>(size.width()) * height / size.height());
    attempts.emplace_back(width, height);
  }
  return attempts;
}

QByteArray prepareDiagnosticScreenshotNow(const QByteArray& file) {
  if (file.isEmpty() || file.size() > DiagnosticScreenshotLimits::kMaxFileBytes) {
    throw DiagnosticScreenshotError("Choose a PNG/JPEG screenshot under 16 MiB");
  }
  const char* format = screenshotFormatOf(file);
  if (!format) throw DiagnosticScreenshotError("Choose a PNG or JPEG screenshot");

  QSize size;
  {
    QBuffer header;
    header.setData(file);
    header.open(QIODevice::ReadOnly);
    QImageReader reader(&header, format);
    size = reader.size();
    if (!size.isValid()) throw DiagnosticScreenshotError(reader.errorString().toStdString());
  }
  // Widened before multiplying, since the product of two ints from a file header could overflow.
  if (static_cast<qint64>(size.width()) * size.height() > DiagnosticScreenshotLimits::kMaxPixels) {
    throw DiagnosticScreenshotError("Screenshot exceeds 16 million pixels");
  }
  // Each round decodes the original bytes afresh, so a smaller attempt loses nothing to the one
  // before it.
  for (const QSize target : diagnosticScreenshotAttempts(size)) {
    QBuffer input;
    input.setData(file);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input, format);
    reader.setScaledSize(target);
    QImage frame = reader.read();
    if (frame.isNull()) throw DiagnosticScreenshotError(reader.errorString().toStdString());
    // Only the pixels go on: a fresh image carries none of the file's text chunks, colour
    // profile or resolution, which the PNG writer would otherwise copy.
    frame = frame.convertToFormat(frame.hasAlphaChannel() ? QImage::Format_ARGB32
                                                          : QImage::Format_RGB32);
    // This constructor only borrows the pixels of `frame`; copy() gives the result storage of its
    // own.
    const QImage pixels = QImage(frame.constBits(), frame.width(), frame.height(),
                                 frame.bytesPerLine(), frame.format())
                              .copy();
    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "png");
    const bool written = writer.write(pixels);
    if (written && png.size() <= DiagnosticScreenshotLimits::kMaxPngBytes) return png;
  }
  throw DiagnosticScreenshotError("Screenshot could not fit within 750 KB");
}

QCoro::Task<QByteArray> prepareDiagnosticScreenshot(QByteArray file) {
  auto future = runOnWorker(screenshotOutcomeOf, file);
  ScreenshotOutcome outcome = co_await future;
  if (outcome.error) throw DiagnosticScreenshotError(*outcome.error);
  co_return outcome.png;
}

// Base64 turns 3 bytes into 4 characters: 750,000 bytes become 1,000,000, plus 22 for the prefix,
// which stays below DiagnosticChatService::kMaxImageChars.
std::string diagnosticScreenshotDataUrl(const QByteArray& png) {
  return "data:image/png;base64," + png.toBase64().toStdString();
}

}  // namespace lanternwick
