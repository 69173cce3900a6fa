#pragma once

#include "app/core/tolerant_json_reader.h"

#include <QUrl>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanternwick {

// What one update check concluded about this build.
enum class DesktopUpdateState { current, available, critical, unavailable };
// "current", "available", "critical" or "unavailable".
std::string_view desktopUpdateStateName(DesktopUpdateState state);

// Why an installer download was refused.
// `untrustedSignature`: the digest matched but the file's own code signature did not verify as
// the expected publisher's.
enum class DesktopUpdateFailure {
  untrustedSource,
  badResponse,
  tooLarge,
  checksumMismatch,
  untrustedSignature,
  cancelled  // the user stopped it
};
std::string_view desktopUpdateFailureName(DesktopUpdateFailure failure);

// The origin installers are published on, from the build settings: an https origin, or an empty
// address when the build names none (then no installer address is trusted).
QUrl defaultDownloadsOrigin();

// One published installer. Its address has passed the trust check of the manifest it came from.
struct DesktopUpdateBuild {
  std::string architecture;
  std::string format;
  QUrl url;
  std::string size;    // as published; shown, never computed with
  std::string sha256;  // 64 lower-case hexadecimal digits
  bool isSigned = false;

  bool operator==(const DesktopUpdateBuild&) const = default;
};

// The manifest could not be used; the text says what is wrong and is shown to the user as is.
class DesktopUpdateFormatError : public std::runtime_error {
 public:
  explicit DesktopUpdateFormatError(const std::string& what) : std::runtime_error(what) {}
};

// The update manifest as the backend publishes it, after its shape and every build in it passed
// the checks of `fromJson`.
struct DesktopUpdateManifest {
  std::int64_t schemaVersion = 0;
  std::string channel;
  std::string latestVersion;
  std::string latestBuildNumber;
  std::string minimumSupportedVersion;
  bool critical = false;
  std::optional<std::string> criticalReason;
  QUrl releaseNotesUrl;
  // Platform key to build, in the manifest's order.
  std::vector<std::pair<std::string, DesktopUpdateBuild>> platforms;

  // The build published for a platform key, or none.
  const DesktopUpdateBuild* platform(std::string_view key) const;

  // Throws DesktopUpdateFormatError. One bad build rejects the whole manifest, whatever its
  // platform, so a tampered entry cannot hide beside a good one.
  static DesktopUpdateManifest fromJson(const Json& map,
                                        const QUrl& downloadsOrigin = defaultDownloadsOrigin());

  // True only for an address on the downloads origin (same scheme and host, no port other than
  // the origin's, no user info, query or fragment) whose whole path is a release path:
  // "/stable/v<version>/build-<n>/<platform>/<architecture>/<file name>".
  static bool isTrustedBuildUrl(const QUrl& address,
                                const QUrl& downloadsOrigin = defaultDownloadsOrigin());

  bool operator==(const DesktopUpdateManifest&) const = default;
};

// The outcome of one update check. `build` is there only for `available` and `critical`.
struct DesktopUpdateResult {
  DesktopUpdateState state = DesktopUpdateState::unavailable;
  std::optional<DesktopUpdateManifest> manifest;
  std::optional<DesktopUpdateBuild> build;
  std::optional<std::string> message;
};

// The failure of an installer download.
class DesktopUpdateException : public std::exception {
 public:
  explicit DesktopUpdateException(DesktopUpdateFailure failure,
                                  std::optional<std::string> message = std::nullopt);

  DesktopUpdateFailure failure() const { return failure_; }
  const std::optional<std::string>& message() const { return message_; }
  // "DesktopUpdateException(<failure>: <message>)", or without ": <message>" when there is none.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  DesktopUpdateFailure failure_;
  std::optional<std::string> message_;
  std::string text_;
};

}  // namespace lanternwick
