#pragma once

#include "app/features/identity/desktop_billing_identity_store.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lanternwick {

class HttpClient;

// The backend's receipt: rows deleted per server-side table, in the reply's order.
struct AccountDeleted {
  std::vector<std::pair<std::string, std::int64_t>> rows;
  std::string notice;  // "" when the reply had none

  // The rows whose count is above 0, in the same order.
  std::vector<std::pair<std::string, std::int64_t>> removed() const;
};

// Nothing was deleted; the sentence to show.
struct AccountDeletionFailed {
  std::string error;
};

using AccountDeletionResult = std::variant<AccountDeleted, AccountDeletionFailed>;

// Asks the backend to delete the account's server-side data. Never fails towards its caller:
// every failure is an AccountDeletionFailed with the backend's own "error" or a fixed sentence.
class AccountDeletionService {
 public:
  static constexpr const char* kPath = "/api/account/delete";
  static constexpr const char* kUnreachable =
      "Lanternwick could not reach the server. Your account has not been changed.";
  static constexpr const char* kRefused =
      "Your account could not be deleted. Nothing was lost — please try again.";
  // The request may have reached the server but no answer came (a time-out, a connection lost
  // after sending): nothing local is removed, and the program does not claim either outcome.
  static constexpr const char* kOutcomeUnknown =
      "Lanternwick did not hear back from the server, so it does not know whether your account was "
      "deleted. Nothing on this computer was removed — check again later or contact support.";
  // A 200 that is not a deletion receipt (an error, a captive portal's page, wrong types).
  static constexpr const char* kNotAReceipt =
      "The server's answer was not a deletion receipt, so nothing on this computer was removed. "
      "Please try again.";
  // The longest backend error text shown.
  static constexpr std::size_t kMaxErrorChars = 300;

  AccountDeletionService(std::string baseUrl, std::shared_ptr<DesktopBillingIdentityStore> identity,
                         std::string appKey,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
  virtual ~AccountDeletionService();
  AccountDeletionService(const AccountDeletionService&) = delete;
  AccountDeletionService& operator=(const AccountDeletionService&) = delete;

  virtual QCoro::Task<AccountDeletionResult> deleteAccount();

 protected:
  // For stand-ins in tests that replace `deleteAccount`.
  AccountDeletionService();

 private:
  std::string baseUrl_;
  std::shared_ptr<DesktopBillingIdentityStore> identity_;
  std::string appKey_;
  std::chrono::milliseconds timeout_{30'000};
  std::unique_ptr<HttpClient> client_;
};

}  // namespace lanternwick
