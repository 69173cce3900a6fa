#include "app/features/account/account_deletion_service.h"

#include "app/core/tolerant_json_reader.h"
#include "app/features/account/account_request.h"
#include "app/features/identity/backend_request_headers.h"
#include "app/net/http_client.h"
#include "app/net/http_failure.h"

#include <QString>
#include <QUrl>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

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

// Whether an "error" member is anywhere in the reply, however deep (the parse bounds the depth;
// the walk keeps its own list rather than recursing).
bool accountReplyHoldsError(const Json& reply) {
  std::vector<const Json*> open{&reply};
  while (!open.empty()) {
    const Json* value = open.back();
    open.pop_back();
    if (value->is_object()) {
      if (value->contains("error")) return true;
      for (const auto& member : *value) open.push_back(&member);
    } else if (value->is_array()) {
      for (const auto& element : *value) open.push_back(&element);
    }
  }
  return false;
}

// The receipt of a deletion, only when the reply is one: an object holding no "error" at any
// depth, a "receipt" object with a "rows" object whose every value is a number, and a "notice"
// that is a text when present. Anything else would wipe the local history on a reply that
// deleted nothing.
std::optional<AccountDeleted> accountReceipt(const Json& reply) {
  if (!reply.is_object() || accountReplyHoldsError(reply)) return std::nullopt;
  const auto receipt = reply.find("receipt");
  if (receipt == reply.end() || !receipt->is_object()) return std::nullopt;
  const auto rows = receipt->find("rows");
  if (rows == receipt->end() || !rows->is_object()) return std::nullopt;
  AccountDeleted deleted;
  for (const auto& [table, count] : rows->items()) {
    if (count.is_number_integer() && !count.is_number_unsigned()) {
      deleted.rows.emplace_back(table, count.get<std::int64_t>());
    } else if (count.is_number()) {
      deleted.rows.emplace_back(table, accountRowCount(count.get<double>()));
    } else {
      return std::nullopt;
    }
  }
  if (const auto notice = reply.find("notice"); notice != reply.end()) {
    if (!notice->is_string()) return std::nullopt;
    deleted.notice = notice->get<std::string>();
  }
  return deleted;
}

// A backend text cut to what the dialog can show, never inside a UTF-16 surrogate pair.
std::string accountBoundedText(const std::string& text) {
  QString value = QString::fromStdString(text).trimmed();
  if (static_cast<std::size_t>(value.size()) > AccountDeletionService::kMaxErrorChars) {
    value.truncate(static_cast<qsizetype>(AccountDeletionService::kMaxErrorChars));
    if (!value.isEmpty() && value.back().isHighSurrogate()) value.chop(1);
    value += QChar(0x2026);
  }
  return value.toStdString();
}

// Whether a failed exchange may have reached the server: only a connection that was never made
// (refused, no route, name not resolved) certainly changed nothing.
bool accountRequestMayHaveArrived(const HttpFailure& failure) {
  constexpr int kCouldntResolveProxy = 5;
  constexpr int kCouldntResolveHost = 6;
  constexpr int kCouldntConnect = 7;
  if (failure.kind() == HttpFailureKind::client || failure.kind() == HttpFailureKind::tls)
    return false;
  if (failure.kind() != HttpFailureKind::connection) return true;
  const int code = failure.curlCode();
  return code != kCouldntResolveProxy && code != kCouldntResolveHost && code != kCouldntConnect;
}

}  // namespace

QCoro::Task<AccountDeletionResult> AccountDeletionService::deleteAccount() {
  HttpResponse response;
  try {
    if (!client_ || !identity_) throw std::runtime_error("not configured");
    auto loading = identity_->loadOrCreate();
    const DesktopBillingIdentity identity = co_await std::move(loading);
    HttpRequest request =
        accountPostRequest(baseUrl_ + kPath, identity, appKey_,
                           QByteArrayLiteral(R"({"confirm":"DELETE"})"), timeout_);
    auto sending = client_->send(std::move(request));
    response = co_await std::move(sending);
  } catch (const HttpFailure& failure) {
    co_return AccountDeletionResult{AccountDeletionFailed{
        accountRequestMayHaveArrived(failure) ? kOutcomeUnknown : kUnreachable}};
  } catch (...) {
    co_return AccountDeletionResult{AccountDeletionFailed{kUnreachable}};
  }
  Json reply = Json::object();
  if (auto parsed = parseJsonTolerant(response.body.toStdString()); parsed && parsed->is_object())
    reply = std::move(*parsed);

  if (response.statusCode == 200) {
    if (auto deleted = accountReceipt(reply)) {
      deleted->notice = accountBoundedText(deleted->notice);
      co_return AccountDeletionResult{std::move(*deleted)};
    }
    co_return AccountDeletionResult{AccountDeletionFailed{kNotAReceipt}};
  }
  const auto error = reply.find("error");
  if (error != reply.end() && error->is_string()) {
    const std::string text = accountBoundedText(error->get<std::string>());
    if (!text.empty()) co_return AccountDeletionResult{AccountDeletionFailed{text}};
  }
  co_return AccountDeletionResult{AccountDeletionFailed{kRefused}};
}

}  // namespace lanternwick
