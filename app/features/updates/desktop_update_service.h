#pragma once

#include "app/features/updates/desktop_update.h"
#include "app/net/http_request.h"
#include "app/net/http_response.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {

class HttpClient;

// Asks the maker's backend for the update manifest and decides whether this build is current,
// can be updated, must be updated, or cannot tell. Stateless between checks; UI thread only.
class DesktopUpdateService {
 public:
  // Sends one request and completes with its response, or throws; tests answer without a server.
  using Transport = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;

  struct Settings {
    std::string baseUrl;  // the backend's scheme and host
    // The host names the manifest address may use; see `manifestHostsFor`.
    std::vector<std::string> manifestHosts;
    QUrl downloadsOrigin = defaultDownloadsOrigin();
    std::string currentVersion;      // "0.2.15"
    std::string currentBuildNumber;  // "34"
    Transport transport;             // empty: an HTTP client of the service's own
    // Development builds: the manifest may also come over plain http when the backend address
    // is on the loopback interface (the development backend). Never for any other host.
    bool allowLoopbackHttp = false;
  };

  static constexpr const char* kManifestPath = "/api/desktop/update-manifest";
  static constexpr const char* kPlatform = "windows";
  static constexpr const char* kArchitecture = "x64";
  static constexpr std::chrono::seconds kTimeout{10};
  // A manifest is a few hundred bytes; anything near this is not one.
  static constexpr qint64 kMaxManifestBytes = 1024 * 1024;

  explicit DesktopUpdateService(Settings settings);
  virtual ~DesktopUpdateService();
  DesktopUpdateService(const DesktopUpdateService&) = delete;
  DesktopUpdateService& operator=(const DesktopUpdateService&) = delete;

  // Never fails: every problem is an `unavailable` result with a message for the user.
  virtual QCoro::Task<DesktopUpdateResult> check();

  // Steps after the download: reads the decoded body and decides. Throws
  // DesktopUpdateFormatError (its text is for the user) or any other error.
  DesktopUpdateResult assess(const Json& body) const;

  // Whether a published architecture runs on this x64 build.
  static bool architectureMatches(const std::string& published);
  // The backend's host name in its two customary forms, with and without "www." (an address
  // literal only as it is).
  static std::vector<std::string> manifestHostsFor(const std::string& baseUrl);
  // Three dot-separated integers each; throws DesktopUpdateFormatError otherwise.
  static int compareVersions(const std::string& a, const std::string& b);
  // Numerically when both are integers, else as texts.
  static int compareBuildNumbers(const std::string& a, const std::string& b);

  const Settings& settings() const { return settings_; }

 private:
  bool isAllowedEndpoint(const QUrl& address) const;
  QCoro::Task<DesktopUpdateResult> fetchAndAssess(QUrl address);

  Settings settings_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace lanternwick
