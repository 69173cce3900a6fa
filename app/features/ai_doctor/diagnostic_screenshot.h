#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QSize>

#include <stdexcept>
#include <string>
#include <vector>

namespace lanternwick {

// A screenshot that cannot be prepared; the message says why.
class DiagnosticScreenshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DiagnosticScreenshotLimits {
  static constexpr qint64 kMaxFileBytes = 16777216;
  static constexpr qint64 kMaxPixels = 16000000;
  static constexpr qint64 kMaxPngBytes = 750000;
  static constexpr int kMaxSide = 1600;
};

// The sizes tried in turn for an image of `size`: each at most 1600 pixels high and wide,
// narrower at each step as far as the height clamp allows.
std::vector<QSize> diagnosticScreenshotAttempts(QSize size);

// Checks the picked file by its signature and by the dimensions in its header before any pixel
// is decoded, then decodes it scaled and re-encodes it as PNG of at most 750,000 bytes, which
// also drops every metadata block of the file. Throws DiagnosticScreenshotError.
QByteArray prepareDiagnosticScreenshotNow(const QByteArray& file);

// The same on a worker thread, so the UI thread never decodes.
QCoro::Task<QByteArray> prepareDiagnosticScreenshot(QByteArray file);

// "data:image/png;base64," and the padded base64 of the PNG bytes.
std::string diagnosticScreenshotDataUrl(const QByteArray& png);

}  // namespace lanternwick
