#pragma once

#include "tools/dev_backend/dev_backend_readings.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTcpSocket;

namespace lanternwick {

// The development stand-in for the maker's web backend: answers, on one loopback port, every
// path the application's clients use, with the reply shapes those clients read. Readings are
// fixed rules over the request's own figures (dev_backend_readings.h), say in their prose that
// the development backend wrote them and never come from a language model.
//   POST "/api/submit-result"          -> {"id": ...}; the result joins its city's averages
//   GET  "/api/city-stats"             -> the city's averages and provider ranking
//   GET  "/api/account/settings"       -> {"settings", "exists", "updatedAt"} of the installation
//   PUT  "/api/account/settings"       -> the same, after storing {"settings": ...}
//   POST "/api/account/delete"         -> {"receipt": {"rows": ...}}; the saved results go
//   POST "/api/telemetry/ingest"       -> {"accepted": n}; each error report printed as
//                                         "error <message> <context as JSON>"
//   POST "/api/feedback" (multipart)   -> {"ok": true, "screenshot": whether one arrived}
//   POST "/api/desktop/incident"       -> {}; the incident is counted
//   POST "/api/desktop/path-run"       -> {"ok": true}; the run is counted
//   GET  "/api/desktop/commands"       -> {"commands": [...]}: the commands queued for this run
//   POST "/api/desktop/commands"       -> {"ok": true}; the command's status report, kept and
//                                         printed as "command <id> <status> [<resultRef>|<error>]"
//   GET  "/api/desktop/update-manifest" -> the manifest of the offered update (by default none
//                                         newer than any real build)
//   POST "/api/diagnostic-copilot"     -> the analysis: summary, causes, next steps, setting fixes
//   POST "/api/diagnostic-chat"        -> the answer as plain text
//   POST "/api/ai/feedback"            -> {"ok": true}; the rating is counted
//   POST "/api/trend-analysis"         -> {"direction", "summary", "findings", ...}
//   POST "/api/crash-analysis"         -> {"rootCause", "category", "evidence", ...}
//   POST "/api/storage-explanation"    -> the explanation filed under the finding's key
//   GET  "/api/os-settings"            -> the setting profiles and recommendations
//   POST "/bundle"                     -> {"reference": "DEV-<n>"} (the support intake)
// Paths that carry the identity refuse a request without it (401), and those that carry the
// application key one with another key (403); which path carries which is the program's own
// table. Everything is kept in memory for the run.
class DevBackend : public QObject {
 public:
  struct Request {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    QByteArray body;
  };
  struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    std::optional<std::string> text;  // sent as plain text instead of `body`
  };
  struct Stats {
    int results = 0;
    int telemetryRecords = 0;
    int feedbackReports = 0;
    int feedbackScreenshots = 0;
    int settingsWrites = 0;
    int incidents = 0;
    int pathRuns = 0;
    int aiRatings = 0;
  };

  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

  // An empty `appKey` accepts any key that is present. A city has data from
  // `minimumSampleCount` results on (the real backend waits for more; a developer tests alone).
  explicit DevBackend(std::string appKey, int minimumSampleCount = 1, QObject* parent = nullptr);

  // Port 0 picks a free one.
  bool listen(quint16 port, const QHostAddress& address = QHostAddress::LocalHost);
  quint16 port() const { return server_.serverPort(); }
  QString errorString() const { return server_.errorString(); }
  std::string baseUrl() const;
  const Stats& stats() const { return stats_; }
  // The update "/api/desktop/update-manifest" announces.
  void setUpdateOffer(dev_readings::UpdateOffer offer) { updateOffer_ = std::move(offer); }
  // Queues a command ("check_now", "start_path_run", "stop_path_run") for the program to fetch;
  // returns its id.
  std::string queueCommand(const std::string& kind, const std::string& target = {});
  // The last status each command reported ("started", "completed", "failed"), by id.
  const std::map<std::string, std::string>& commandStatuses() const { return commandStatuses_; }

  // The answer to one whole request; public so that tests can reach the routing directly.
  Reply handle(const Request& request);

 private:
  struct StoredResult {
    std::string city;
    std::string country;
    std::string isp;
    double download = 0;
    double upload = 0;
    double latency = 0;
  };
  struct StoredSettings {
    nlohmann::json settings;
    std::string updatedAt;
  };

  void accept();
  void read(QTcpSocket* socket);
  static void answer(QTcpSocket* socket, const Reply& reply);

  Reply submitResult(const Request& request);
  Reply cityStats(const std::string& query) const;
  Reply accountSettings(const Request& request);
  Reply telemetry(const Request& request);
  Reply feedback(const Request& request);
  Reply desktopCommands(const Request& request);
  Reply reading(const std::string& path, const Request& request);
  // None when the request may go on, else the refusal.
  static const char* refusedIdentity(const Request& request);
  bool appKeyRefused(const Request& request) const;

  QTcpServer server_;
  std::string appKey_;
  int minimumSampleCount_;
  std::map<QTcpSocket*, QByteArray> buffers_;
  std::vector<StoredResult> results_;
  std::map<std::string, StoredSettings> settings_;  // by installation id
  Stats stats_;
  unsigned long long nextId_ = 1;
  std::vector<nlohmann::json> pendingCommands_;
  std::map<std::string, std::string> commandStatuses_;
  dev_readings::UpdateOffer updateOffer_;
  std::set<std::string> explainedStorageKeys_;
};

}  // namespace lanternwick
