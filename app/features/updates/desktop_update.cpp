/*
 * Turns the JSON update manifest into typed data and rejects it as a whole at the first broken
 * rule. fromJson checks the top-level shape, then the release notes address, and hands each
 * platform entry to buildFromJson, which ties the download address to the configured origin
 * through isTrustedBuildUrl. Failures at this stage are DesktopUpdateFormatError with a fixed
 * message, while DesktopUpdateException carries a failure kind with optional detail. This code
 * fetches nothing itself.
 */
#include "app/features/updates/desktop_update.h"

#include "app/core/text.h"
#include "lanternwick/build_settings.h"

#include <QRegularExpression>

#include <algorithm>
#include <cctype>

namespace lanternwick {
namespace {

constexpr const char* kShapeInvalid = "Desktop update manifest shape is invalid.";
constexpr const char* kReleaseNotesInvalid = "Desktop update release notes URL is invalid.";
constexpr const char* kPlatformInvalid = "Desktop update platform data is invalid.";
constexpr const char* kBuildUrlUntrusted = "Desktop update build URL is not on the release origin.";
constexpr const char* kChecksumInvalid = "Desktop update build checksum is not a SHA-256 digest.";
constexpr const char* kCriticalReasonInvalid = "Desktop update critical reason is invalid.";

// Channel folder, version folder, build folder, platform, architecture, file name. Checked on the
// path as written, so a percent-encoded separator or dot never passes.
const QRegularExpression& releasePath() {
  // Anchored at both ends, with exactly six segments:
  // "/stable/v1.2.0/build-45/windows/x64/app.exe" matches, while a further folder or a version
  // without a leading digit does not.
  static const QRegularExpression pattern(QStringLiteral(
      "^/stable/v[0-9][0-9A-Za-z.+-]*/build-[0-9]+/[a-z]+/[a-z0-9_-]+/[A-Za-z0-9._-]+$"));
  return pattern;
}

// Accepts lower-case digits only, so the caller lowers the text first.
bool isSha256Hex(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool isText(const Json& map, const char* key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_string();
}

// An address as the manifest writes it: none for an empty text; false when it does not parse.
bool parseAddress(const std::string& text, QUrl& address) {
  address = QUrl();
  // Success with an empty address; the reset above ensures that no earlier value remains in the
  // caller's variable.
  if (text.empty()) return true;
  address = QUrl(QString::fromStdString(text), QUrl::StrictMode);
  return address.isValid();
}

// Throws on the first fault and fills the result only after all checks, so no half-read build
// leaves this function.
DesktopUpdateBuild buildFromJson(const Json& entry, const QUrl& downloadsOrigin) {
  if (!entry.is_object()) throw DesktopUpdateFormatError(kPlatformInvalid);
  for (const char* key : {"platform", "architecture", "format", "size", "sha256", "minimumOs"}) {
    if (!isText(entry, key)) throw DesktopUpdateFormatError(kPlatformInvalid);
  }
  const auto isSigned = entry.find("signed");
  if (isSigned == entry.end() || !isSigned->is_boolean()) {
    throw DesktopUpdateFormatError(kPlatformInvalid);
  }
  QUrl url;
  // A missing, null or empty address passes this step as an empty QUrl. The origin check below
  // then refuses it, so the error names the origin and not the platform data.
  const auto address = entry.find("url");
  if (address != entry.end() && !address->is_null()) {
    if (!address->is_string() || !parseAddress(address->get<std::string>(), url)) {
      throw DesktopUpdateFormatError(kPlatformInvalid);
    }
  }
  if (!DesktopUpdateManifest::isTrustedBuildUrl(url, downloadsOrigin)) {
    throw DesktopUpdateFormatError(kBuildUrlUntrusted);
  }
  // Upper-case digests are accepted but stored in lower case, so later code can rely on one form.
  const std::string sha256 = text::asciiLower(entry.at("sha256").get<std::string>());
  if (!isSha256Hex(sha256)) throw DesktopUpdateFormatError(kChecksumInvalid);

  DesktopUpdateBuild build;
  build.architecture = entry.at("architecture").get<std::string>();
  build.format = entry.at("format").get<std::string>();
  build.url = url;
  build.size = entry.at("size").get<std::string>();
  build.sha256 = sha256;
  build.isSigned = isSigned->get<bool>();
  return build;
}

}  // namespace

// The last enumerator shares the final return, so a value outside the enumeration also reads as
// "unavailable". Without a default label, compilers can warn when a new state is not handled.
std::string_view desktopUpdateStateName(DesktopUpdateState state) {
  switch (state) {
    case DesktopUpdateState::current:
      return "current";
    case DesktopUpdateState::available:
      return "available";
    case DesktopUpdateState::critical:
      return "critical";
    case DesktopUpdateState::unavailable:
      break;
  }
  return "unavailable";
}

std::string_view desktopUpdateFailureName(DesktopUpdateFailure failure) {
  switch (failure) {
    case DesktopUpdateFailure::untrustedSource:
      return "untrustedSource";
    case DesktopUpdateFailure::badResponse:
      return "badResponse";
    case DesktopUpdateFailure::tooLarge:
      return "tooLarge";
    case DesktopUpdateFailure::untrustedSignature:
      return "untrustedSignature";
    case DesktopUpdateFailure::cancelled:
      return "cancelled";
    case DesktopUpdateFailure::checksumMismatch:
      break;
  }
  return "checksumMismatch";
}

// An unset origin becomes an empty QUrl, with which isTrustedBuildUrl refuses every address.
QUrl defaultDownloadsOrigin() {
  const QString origin = QString::fromUtf8(build_settings::kDownloadsOrigin);
  return origin.isEmpty() ? QUrl() : QUrl(origin, QUrl::StrictMode);
}

// The pointer leads into this manifest's own list and must not be used after the manifest is
// destroyed or the list changes. An unknown key gives null.
const DesktopUpdateBuild* DesktopUpdateManifest::platform(std::string_view key) const {
  for (const auto& [name, build] : platforms) {
    if (name == key) return &build;
  }
  return nullptr;
}

DesktopUpdateManifest DesktopUpdateManifest::fromJson(const Json& map,
                                                      const QUrl& downloadsOrigin) {
  if (!map.is_object()) throw DesktopUpdateFormatError(kShapeInvalid);
  const auto schemaVersion = map.find("schemaVersion");
  const auto critical = map.find("critical");
  const auto platforms = map.find("platforms");
  // Each presence test stands before the access it protects, and && stops at the first failure.
  // The build number must be text, whereas the schema version must be an integer, of any value.
  const bool shaped = schemaVersion != map.end() && schemaVersion->is_number_integer() &&
                      isText(map, "channel") && isText(map, "latestVersion") &&
                      isText(map, "latestBuildNumber") && isText(map, "minimumSupportedVersion") &&
                      isText(map, "releaseNotesUrl") && critical != map.end() &&
                      critical->is_boolean() && platforms != map.end() && platforms->is_object();
  if (!shaped) throw DesktopUpdateFormatError(kShapeInvalid);

  DesktopUpdateManifest manifest;
  const QUrl notes(QString::fromStdString(map.at("releaseNotesUrl").get<std::string>()),
                   QUrl::StrictMode);
  // Only the scheme is restricted; unlike a build address, the notes may live on another host.
  if (!notes.isValid() || notes.scheme() != QStringLiteral("https")) {
    throw DesktopUpdateFormatError(kReleaseNotesInvalid);
  }
  // One bad entry rejects the manifest for all platforms, even when the entry for the running one
  // is fine.
  for (const auto& [key, entry] : platforms->items()) {
    manifest.platforms.emplace_back(key, buildFromJson(entry, downloadsOrigin));
  }
  // Missing and null both mean no reason, and the critical flag is not consulted: a critical
  // update may come without one.
  const auto reason = map.find("criticalReason");
  if (reason != map.end() && !reason->is_null()) {
    if (!reason->is_string()) throw DesktopUpdateFormatError(kCriticalReasonInvalid);
    manifest.criticalReason = reason->get<std::string>();
  }

  manifest.schemaVersion = schemaVersion->get<std::int64_t>();
  manifest.channel = map.at("channel").get<std::string>();
  manifest.latestVersion = map.at("latestVersion").get<std::string>();
  manifest.latestBuildNumber = map.at("latestBuildNumber").get<std::string>();
  manifest.minimumSupportedVersion = map.at("minimumSupportedVersion").get<std::string>();
  manifest.critical = critical->get<bool>();
  manifest.releaseNotesUrl = notes;
  return manifest;
}

bool DesktopUpdateManifest::isTrustedBuildUrl(const QUrl& address, const QUrl& downloadsOrigin) {
  // Must come first: with no origin configured, the comparisons below could find two empty hosts
  // equal.
  if (!downloadsOrigin.isValid() || downloadsOrigin.host().isEmpty()) return false;
  if (!address.isValid() || address.scheme() != downloadsOrigin.scheme()) return false;
  if (address.host().compare(downloadsOrigin.host(), Qt::CaseInsensitive) != 0) return false;
  // port() gives -1 when none is written, so an address with an explicit ":443" does not match an
  // origin without a port, even under https.
  if (address.port() != downloadsOrigin.port()) return false;
  if (!address.userInfo().isEmpty() || address.hasQuery() || address.hasFragment()) return false;
  const QString path = address.path(QUrl::FullyEncoded);
  if (!releasePath().match(path).hasMatch()) return false;
  // The file name becomes a file in the download folder: "." or ".." would name the folder or
  // its parent.
  const QString fileName = path.section(QLatin1Char('/'), -1);
  return fileName != QStringLiteral(".") && fileName != QStringLiteral("..");
}

// Builds the text once, for example "DesktopUpdateException(badResponse: details)", or without the
// colon when there is no message. It reads message_ because the parameter has been moved from.
DesktopUpdateException::DesktopUpdateException(DesktopUpdateFailure failure,
                                               std::optional<std::string> message)
    : failure_(failure), message_(std::move(message)) {
  text_ = "DesktopUpdateException(" + std::string(desktopUpdateFailureName(failure_));
  if (message_) text_ += ": " + *message_;
  text_ += ")";
}

}  // namespace lanternwick
