#include "app/features/account/account_deletion_service.h"

#include "app/core/tolerant_json_reader.h"
#include "app/features/account/account_request.h"
#include "app/features/identity/backend_request_headers.h"
#include "app/net/http_client.h"

#include <QString>
#include <QUrl>

#include <cmath>
#include <limits>

namespace lanternwick {

std::vector<std::pair<std::string, std::int64_t>> AccountDeleted::removed() const {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& row : rows)
    if (row.second > 0) out.push_back(row);
  return out;
}

AccountDeletionService::AccountDeletionService() = default;

AccountDeletionService::AccountDeletionService(
    std::string baseUrl, std::shared_ptr<DesktopBillingIdentityStore> identity, std::string appKey,
    std::chrono::milliseconds timeout)
    : baseUrl_(std::move(baseUrl)),
      identity_(std::move(identity)),
      appKey_(std::move(appKey)),
      timeout_(timeout),
      client_(std::make_unique<HttpClient>()) {}

AccountDeletionService::~AccountDeletionService() = default;

namespace {

// A count as the receipt gives it, fraction cut off; out-of-range values saturate.
std::int64_t accountRowCount(double value) {
  if (std::isnan(value)) return 0;
  constexpr double top = 9.2e18;
  if (value >= top) return std::numeric_limits<std::int64_t>::max();
  if (value <= -top) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

QCoro::Task<AccountDeletionResult> AccountDeletionService::deleteAccount() {
  HttpResponse response;
  try {
    if (!client_ || !identity_) throw std::runtime_error("not configured");
    auto loading = identity_->loadOrCreate();
    const DesktopBillingIdentity identity = co_await std::move(loading);
    HttpRequest request = accountPostRequest(baseUrl_ + kPath, identity, appKey_,
                                             QByteArrayLiteral(R"({"confirm":"DELETE"})"), timeout_);
    auto sending = client_->send(std::move(request));
    response = co_await std::move(sending);
  } catch (...) {
    co_return AccountDeletionResult{AccountDeletionFailed{kUnreachable}};
  }
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  if (auto parsed = parseJsonTolerant(response.body.toStdString()); parsed && parsed->is_object())
    reply = std::move(*parsed);

  if (response.statusCode == 200) {
    AccountDeleted deleted;
    const auto receipt = reply.find("receipt");
    if (receipt != reply.end() && receipt->is_object()) {
      const auto rows = receipt->find("rows");
      if (rows != receipt->end() && rows->is_object()) {
        for (const auto& [table, count] : rows->items()) {
          if (count.is_number_integer() && !count.is_number_unsigned()) {
            deleted.rows.emplace_back(table, count.get<std::int64_t>());
          } else if (count.is_number()) {
            deleted.rows.emplace_back(table, accountRowCount(count.get<double>()));
          }
        }
      }
    }
    const auto notice = reply.find("notice");
    if (notice != reply.end() && notice->is_string()) deleted.notice = notice->get<std::string>();
    co_return AccountDeletionResult{std::move(deleted)};
  }
  const auto error = reply.find("error");
  if (error != reply.end() && error->is_string()) {
    co_return AccountDeletionResult{AccountDeletionFailed{error->get<std::string>()}};
  }
  co_return AccountDeletionResult{AccountDeletionFailed{kRefused}};
}

}  // namespace lanternwick
