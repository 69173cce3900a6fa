/*
 * Fetches the update manifest and turns it into one result that the user interface can show. The
 * endpoint must pass the address rules before a request is sent; the body is then collected up to
 * a size limit, decoded, and judged against the running version and build number. The helpers
 * below the fetch signal trouble by throwing, and the outermost coroutine turns each exception
 * from the fetch or the judgement into an `unavailable` result, so the order of its catch clauses
 * decides which texts reach the user.
 */
#include "app/features/updates/desktop_update_service.h"

#include "app/core/text.h"
#include "app/core/tolerant_json_reader.h"
#include "app/net/http_client.h"

#include <QHostAddress>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace lanternwick {
namespace {

constexpr const char* kUntrustedEndpoint = "The update service URL is not trusted.";
constexpr const char* kCheckFailed = "The update check failed.";
constexpr const char* kNotAnObject = "Desktop update manifest is not an object.";
constexpr const char* kUnsupported = "Desktop update manifest version or channel is unsupported.";
constexpr const char* kNoSignedBuild =
    "No signed update is published for this platform and architecture.";
constexpr const char* kVersionInvalid = "Desktop update version is invalid.";

// Leaves `build` unset. A manifest is passed along only when it was readable but offers nothing
// this build can install.
DesktopUpdateResult unavailable(std::string message,
                                std::optional<DesktopUpdateManifest> manifest = std::nullopt) {
  DesktopUpdateResult result;
  result.state = DesktopUpdateState::unavailable;
  result.manifest = std::move(manifest);
  result.message = std::move(message);
  return result;
}

// The whole text must be one integer: "15" gives 15, while "", "15b", " 15" and a number beyond 64
// bits give none.
std::optional<std::int64_t> readInteger(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// "0.2.15" becomes {0, 2, 15}. The loop ends after the part that has no dot behind it, so "1.2."
// still reads an empty third part and is rejected. Exactly three parts come back, which lets
// `compareVersions` index both sides with one counter.
std::vector<std::int64_t> versionParts(const std::string& version) {
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    const auto part = readInteger(std::string_view(version).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!part) throw DesktopUpdateFormatError(kVersionInvalid);
    parts.push_back(*part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) throw DesktopUpdateFormatError(kVersionInvalid);
  return parts;
}

int sign(std::int64_t a, std::int64_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Expects lower-case input. Names are matched by substring, so "windows-amd64" becomes "x64"; a
// name outside both families, such as "x86", comes back trimmed and matches only itself.
std::string canonicalArchitecture(const std::string& lower) {
  const auto has = [&lower](const char* part) { return lower.find(part) != std::string::npos; };
  if (has("arm64") || has("aarch64")) return "arm64";
  if (has("x64") || has("x86_64") || has("amd64")) return "x64";
  return text::trimmed(lower, text::kBlanksAndLineEnds);
}

}  // namespace

DesktopUpdateService::DesktopUpdateService(Settings settings) : settings_(std::move(settings)) {
  // The client exists exactly when no transport was given. `fetchAndAssess` chooses between them
  // by the same condition, so it never dereferences an empty pointer. The test reads `settings_`
  // because the parameter has been moved from.
  if (!settings_.transport) client_ = std::make_unique<HttpClient>();
}

// Defined here, where `HttpClient` is a complete type; the header only declares it, and the
// `unique_ptr` needs the full type to delete it.
DesktopUpdateService::~DesktopUpdateService() = default;

QCoro::Task<DesktopUpdateResult> DesktopUpdateService::check() {
  const QUrl address(QString::fromStdString(settings_.baseUrl + kManifestPath), QUrl::StrictMode);
  if (!address.isValid() || !isAllowedEndpoint(address)) co_return unavailable(kUntrustedEndpoint);
  DesktopUpdateResult result;
  try {
    auto fetching = fetchAndAssess(address);
    result = co_await std::move(fetching);
  } catch (const DesktopUpdateFormatError& error) {
    // Format errors carry text written for the user. Other exceptions, including the size and JSON
    // errors thrown below, are replaced by the general message.
    result = unavailable(error.what());
  } catch (...) {
    result = unavailable(kCheckFailed);
  }
  co_return result;
}

QCoro::Task<DesktopUpdateResult> DesktopUpdateService::fetchAndAssess(QUrl address) {
  HttpRequest request;
  request.url = address;
  request.timeout = kTimeout;
  // An error status then arrives as an ordinary response, so the message can name it.
  request.throwOnHttpError = false;
  // Both values are shared with the sink, which is moved away inside the request while this
  // coroutine still reads them afterwards.
  auto body = std::make_shared<QByteArray>();
  auto oversized = std::make_shared<bool>(false);
  request.downloadSink = [body, oversized](int, QByteArrayView chunk) {
    // Checked before appending, so the buffer never grows past the limit; a body of exactly the
    // limit is accepted.
    if (body->size() + chunk.size() > kMaxManifestBytes) {
      *oversized = true;
      return false;
    }
    body->append(chunk);
    return true;
  };
  auto sending = settings_.transport ? settings_.transport(std::move(request))
                                     : client_->send(std::move(request));
  const HttpResponse response = co_await std::move(sending);
  // Tested before the size flag, so a large error page is reported by its HTTP status.
  if (response.statusCode != 200) {
    co_return unavailable("The update service returned HTTP " +
                          std::to_string(response.statusCode) + ".");
  }
  if (*oversized) throw std::runtime_error("the update manifest is too large");
  const auto decoded = parseJsonTolerant(body->toStdString());
  if (!decoded) throw std::runtime_error("the update manifest is not readable JSON");
  if (!decoded->is_object()) throw DesktopUpdateFormatError(kNotAnObject);
  co_return assess(*decoded);
}

DesktopUpdateResult DesktopUpdateService::assess(const Json& body) const {
  DesktopUpdateManifest manifest = DesktopUpdateManifest::fromJson(body, settings_.downloadsOrigin);
  if (manifest.schemaVersion != 1 || manifest.channel != "stable") {
    throw DesktopUpdateFormatError(kUnsupported);
  }
  const DesktopUpdateBuild* published = manifest.platform(kPlatform);
  if (!published || !architectureMatches(published->architecture) || !published->isSigned) {
    return unavailable(kNoSignedBuild, std::move(manifest));
  }
  // With 0.2.15 build 34 running, a published 0.2.15 build 35 is newer, but 0.2.14 build 99 is
  // not: build numbers count only between equal versions.
  const int versionOrder = compareVersions(manifest.latestVersion, settings_.currentVersion);
  const bool newer = versionOrder > 0 ||
                     (versionOrder == 0 && compareBuildNumbers(manifest.latestBuildNumber,
                                                               settings_.currentBuildNumber) > 0);
  // Compared even when the manifest is not critical, so a bad minimum version never passes.
  const bool belowMinimum =
      compareVersions(settings_.currentVersion, manifest.minimumSupportedVersion) < 0;
  // Both conditions are needed. A critical manifest whose minimum this version already meets
  // yields at most `available`, and so does a version below the minimum when the manifest is not
  // critical.
  const bool mandatory = belowMinimum && manifest.critical;

  DesktopUpdateResult result;
  result.state = mandatory ? DesktopUpdateState::critical
                           : (newer ? DesktopUpdateState::available : DesktopUpdateState::current);
  // `published` points into `manifest`, so the build is copied before the manifest is moved into
  // the result.
  if (result.state != DesktopUpdateState::current) result.build = *published;
  if (mandatory) result.message = manifest.criticalReason;
  result.manifest = std::move(manifest);
  return result;
}

bool DesktopUpdateService::isAllowedEndpoint(const QUrl& address) const {
  // An exact match, so a base URL with a path of its own is refused.
  if (address.path() != QString::fromUtf8(kManifestPath)) return false;
  if (address.scheme() != QStringLiteral("https")) {
    // Plain http only to this machine's own development backend: nothing crosses a network.
    const QString host = address.host();
    const bool loopback = host == QStringLiteral("localhost") || QHostAddress(host).isLoopback();
    if (address.scheme() != QStringLiteral("http") || !settings_.allowLoopbackHttp || !loopback) {
      return false;
    }
  }
  if (!address.userInfo().isEmpty()) return false;
  const std::string host = text::asciiLower(address.host().toStdString());
  // Loopback http has to pass this list too. An empty list refuses every address.
  return std::any_of(
      settings_.manifestHosts.begin(), settings_.manifestHosts.end(),
      [&host](const std::string& allowed) { return text::asciiLower(allowed) == host; });
}

bool DesktopUpdateService::architectureMatches(const std::string& published) {
  const std::string lower = text::asciiLower(published);
  // Must come before the comparison, since "universal" is not a name `canonicalArchitecture` maps
  // to "x64".
  if (lower.find("universal") != std::string::npos) return true;
  return canonicalArchitecture(lower) == canonicalArchitecture(kArchitecture);
}

std::vector<std::string> DesktopUpdateService::manifestHostsFor(const std::string& baseUrl) {
  const QString host = QUrl(QString::fromStdString(baseUrl)).host().toLower();
  // No host gives no allowed names, so a service set up with this list refuses every endpoint.
  if (host.isEmpty()) return {};
  if (!QHostAddress(host).isNull()) return {host.toStdString()};
  const QString www = QStringLiteral("www.");
  if (host.startsWith(www)) return {host.toStdString(), host.mid(www.size()).toStdString()};
  return {host.toStdString(), QString(www + host).toStdString()};
}

int DesktopUpdateService::compareVersions(const std::string& a, const std::string& b) {
  const auto left = versionParts(a);
  const auto right = versionParts(b);
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (const int order = sign(left[i], right[i]); order != 0) return order;
  }
  return 0;
}

// As integers 9 comes before 10, though as text "9" sorts after "10". A single non-integer, as in
// "34a" against "34", switches both sides to text order.
int DesktopUpdateService::compareBuildNumbers(const std::string& a, const std::string& b) {
  const auto left = readInteger(a);
  const auto right = readInteger(b);
  if (left && right) return sign(*left, *right);
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace lanternwick
