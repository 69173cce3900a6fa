#pragma once

#include "app/features/updates/desktop_update.h"
#include "app/features/updates/installer_signature_verifier.h"
#include "app/net/cancellation_token.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace lanternwick {

class HttpClient;

// Fetches one build's installer into "lanternwick-updates" in the temporary folder, hashing it
// while it streams to disk, and keeps the file only when its SHA-256 digest is the published
// one. Serves one installation; the caller keeps it alive until `download` has completed and
// disposes of it afterwards. UI thread only.
class DesktopUpdateDownloader {
 public:
  // Bytes received so far and the length the response announced (none when it announced none).
  using ProgressCallback = std::function<void(qint64 received, std::optional<qint64> total)>;

  static constexpr const char* kFolderName = "lanternwick-updates";
  static constexpr qint64 kMaxInstallerBytes = 1073741824;  // 1 GiB
  static constexpr const char* kStalledMessage = "Installer download stalled. Please try again.";
  static constexpr const char* kTooSlowMessage =
      "Installer download took too long. Please try again.";
  static constexpr const char* kCancelledMessage = "Installer download cancelled.";

  struct Options {
    QUrl downloadsOrigin = defaultDownloadsOrigin();
    // The user's temporary folder; empty: the system's.
    std::function<std::filesystem::path()> temporaryDirectory;
    // For the response's header block, and the period in which at least `stallMinimumBytes`
    // must arrive once the body has started: a trickle of a byte now and then is a stall.
    std::chrono::milliseconds stallTimeout{30'000};
    qint64 stallMinimumBytes = 64 * 1024;
    // The whole download, however steadily it trickles.
    std::chrono::milliseconds overallTimeout{std::chrono::minutes(30)};
    qint64 maxBytes = kMaxInstallerBytes;
    // Checks the installer's own signature once its digest matched; none: no such check on
    // this system.
    std::shared_ptr<const InstallerSignatureVerifier> signatureVerifier =
        defaultInstallerSignatureVerifier();
  };

  // The platform's check with the build's expected publisher.
  static std::shared_ptr<const InstallerSignatureVerifier> defaultInstallerSignatureVerifier();

  DesktopUpdateDownloader();
  explicit DesktopUpdateDownloader(Options options);
  virtual ~DesktopUpdateDownloader();
  DesktopUpdateDownloader(const DesktopUpdateDownloader&) = delete;
  DesktopUpdateDownloader& operator=(const DesktopUpdateDownloader&) = delete;

  // The verified installer: its digest is the published one and, where the system has code
  // signatures, it is signed by the expected publisher. Throws DesktopUpdateException; file-system
  // errors (creating the folder, moving the file into place) pass through. A partial file never
  // survives a failure, and an older installer of the same name is replaced only by a verified one.
  virtual QCoro::Task<std::filesystem::path> download(DesktopUpdateBuild build,
                                                      ProgressCallback onProgress);
  // Closes the HTTP client; a download still running fails.
  virtual void dispose();
  // Stops a running download: it fails with `DesktopUpdateFailure::cancelled` and its partial
  // file is removed. Nothing when no download runs.
  virtual void cancel();

 private:
  Options options_;
  std::unique_ptr<HttpClient> client_;
  // The running download's; a fresh token per download.
  std::optional<CancellationToken> running_;
};

}  // namespace lanternwick
