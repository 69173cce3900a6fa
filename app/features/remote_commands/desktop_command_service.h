#pragma once

#include "app/core/tolerant_json_reader.h"
#include "app/net/http_request.h"

#include <QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace lanternwick {

class HttpClient;

// The operations that commands from the user's account run on this computer, one per command
// kind. Each answers the command's result reference, or none.
struct DesktopCommandHandlers {
  std::function<QCoro::Task<std::optional<std::string>>()> checkNow;
  std::function<QCoro::Task<std::optional<std::string>>(std::string target)> startPathRun;
  std::function<QCoro::Task<std::optional<std::string>>()> stopPathRun;
};

enum class DesktopCommandKind { checkNow, startPathRun, stopPathRun };

struct DesktopCommand {
  std::string id;
  DesktopCommandKind kind = DesktopCommandKind::checkNow;
  std::optional<std::string> target;

  // None when the element breaks a rule of the wire format.
  static std::optional<DesktopCommand> fromJson(const Json& json);
  friend bool operator==(const DesktopCommand&, const DesktopCommand&) = default;
};

// Polls "/api/desktop/commands" every 10 s, runs the commands one at a time through the
// handlers and reports each one's start and outcome back.
class DesktopCommandService {
 public:
  static constexpr std::chrono::seconds kPollInterval{10};
  static constexpr std::chrono::seconds kRequestTimeout{15};
  static constexpr std::size_t kMaxErrorLength = 300;
  static constexpr const char* kDefaultTarget = "1.1.1.1";

  using IdentityHeaders = std::function<QCoro::Task<HttpHeaders>()>;

  // An empty base address polls nothing.
  explicit DesktopCommandService(std::string apiBaseUrl = {}, IdentityHeaders identity = {},
                                 std::string appKey = {},
                                 std::shared_ptr<HttpClient> client = nullptr,
                                 std::chrono::milliseconds pollInterval = kPollInterval);
  ~DesktopCommandService();
  DesktopCommandService(const DesktopCommandService&) = delete;
  DesktopCommandService& operator=(const DesktopCommandService&) = delete;

  bool hasHandlers() const { return handlers_.has_value(); }
  void attachHandlers(DesktopCommandHandlers handlers) { handlers_ = std::move(handlers); }
  const std::optional<DesktopCommandHandlers>& handlers() const { return handlers_; }

  // Starts polling once (a poll at once, then every interval); nothing with an empty base.
  void startPoller();
  bool pollerStarted() const { return pollerStarted_; }
  bool polling() const { return timer_ != nullptr; }
  void stop();
  // One fetch, then the queue is worked off. Never fails.
  QCoro::Task<void> poll();

 private:
  QCoro::Task<void> drain();
  QCoro::Task<void> report(std::string id, const char* status, std::optional<std::string> resultRef,
                           std::optional<std::string> error);
  QCoro::Task<std::optional<std::string>> run(const DesktopCommand& command);
  QCoro::Task<HttpHeaders> headers();

  std::string baseUrl_;
  IdentityHeaders identity_;
  std::string appKey_;
  std::shared_ptr<HttpClient> client_;
  std::chrono::milliseconds interval_;
  std::optional<DesktopCommandHandlers> handlers_;
  std::unique_ptr<QTimer> timer_;
  bool pollerStarted_ = false;
  bool polling_ = false;
  bool draining_ = false;
  std::deque<DesktopCommand> queue_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
