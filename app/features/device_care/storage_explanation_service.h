#pragma once

#include "app/core/clock.h"
#include "app/features/device_care/storage_diagnostic.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace lanternwick {

class DesktopBillingIdentityStore;
class HttpClient;

// A failure of the explanation itself (no rule for the finding, a refused or mismatching reply),
// as opposed to a failure of the transport or the identity store, which pass through as they are.
class StorageExplanationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fetches an explanation of one kind of storage diagnostic from the backend's knowledge store
// ("/api/storage-explanation"). Only the descriptor is sent (kind, partial flag, three context
// facts); never a path, file name or size.
class StorageExplanationService {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{40};
  static constexpr std::size_t kMaxExplanationChars = 1600;
  // The longest error text from the backend shown; the rest is cut.
  static constexpr std::size_t kMaxErrorChars = 300;

  StorageExplanationService(std::string apiBaseUrl,
                            std::shared_ptr<DesktopBillingIdentityStore> identity,
                            const Clock& clock = SystemClock::instance());
  virtual ~StorageExplanationService();

  // A still-current stored explanation without a request; else the backend's, accepted only when
  // it answers this diagnostic's key, has not expired and holds 1 to 1,600 characters.
  virtual QCoro::Task<StorageAiExplanation> explain(StorageDiagnostic diagnostic);

 private:
  std::string baseUrl_;
  std::shared_ptr<DesktopBillingIdentityStore> identity_;
  const Clock& clock_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace lanternwick
