#pragma once

#include "app/core/tolerant_json_reader.h"
#include "app/features/identity/desktop_billing_identity.h"
#include "app/records/connection_test_models.h"
#include "app/records/copilot_analysis.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanternwick {

class DesktopBillingIdentityStore;
class HttpClient;

// A failure the AI doctor client itself detected, or the backend's own refusal: `error` is the
// sentence for the user, `code` the backend's machine-readable code when it sent one. Transport
// and identity failures are not turned into this; they pass through as they are.
class DiagnosticChatException : public std::runtime_error {
 public:
  explicit DiagnosticChatException(std::string error,
                                   std::optional<std::string> code = std::nullopt)
      : std::runtime_error(error), error_(std::move(error)), code_(std::move(code)) {}
  const std::string& error() const { return error_; }
  const std::optional<std::string>& code() const { return code_; }

 private:
  std::string error_;
  std::optional<std::string> code_;
};

// One message of an AI doctor conversation: role "user" or "assistant".
struct AiChatMessage {
  std::string role;
  std::string content;
  friend bool operator==(const AiChatMessage&, const AiChatMessage&) = default;
};

// The evidence object both AI doctor calls carry: the connection history read as one network's
// measurements, the latest test's details and the recent path evidence.
Json buildDiagnosticReport(const std::vector<ConnectionTestResult>& results,
                           const std::vector<std::string>& pathEvidence);

// The client of the AI doctor on the maker's backend: a structured analysis, a free chat and
// the user's verdict on an answer. It redacts nothing itself: callers hand it redacted texts.
class DiagnosticChatService {
 public:
  static constexpr std::chrono::seconds kAnswerTimeout{45};
  static constexpr std::chrono::seconds kFeedbackTimeout{10};
  static constexpr std::size_t kMaxPastedChars = 12000;
  static constexpr std::size_t kMaxImages = 2;
  static constexpr std::size_t kMaxImageChars = 1000100;
  static constexpr const char* kNoEvidence =
      "Run a connection test so AI Doctor has evidence to read.";
  static constexpr const char* kCouldNotAnalyze = "AI Doctor could not analyze these results.";
  // The longest answer kept and shown; the rest is cut.
  static constexpr std::size_t kMaxAnswerChars = 20000;

  DiagnosticChatService(std::string apiBaseUrl,
                        std::shared_ptr<DesktopBillingIdentityStore> identity, std::string appKey);
  virtual ~DiagnosticChatService();

  virtual QCoro::Task<CopilotAnalysis> analyze(std::vector<ConnectionTestResult> results,
                                               std::vector<std::string> pathEvidence,
                                               std::optional<std::string> question = std::nullopt,
                                               Json hostSettings = Json::array());
  virtual QCoro::Task<std::string> send(std::vector<ConnectionTestResult> results,
                                        std::vector<AiChatMessage> messages,
                                        std::optional<std::string> pastedEvidence,
                                        std::vector<std::string> images = {},
                                        std::vector<std::string> pathEvidence = {});
  // `outcome`: "resolved", "partially_resolved" or "not_resolved".
  virtual QCoro::Task<void> reportOutcome(std::string fix, std::string outcome);

  static Json report(const std::vector<ConnectionTestResult>& results,
                     const std::vector<std::string>& pathEvidence) {
    return buildDiagnosticReport(results, pathEvidence);
  }

 private:
  QCoro::Task<DesktopBillingIdentity> identity();
  struct Exchange {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
  };
  QCoro::Task<Exchange> post(std::string path, Json body, std::chrono::seconds timeout);

  std::string baseUrl_;
  std::shared_ptr<DesktopBillingIdentityStore> identityStore_;
  std::string appKey_;
  std::optional<DesktopBillingIdentity> identity_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace lanternwick
