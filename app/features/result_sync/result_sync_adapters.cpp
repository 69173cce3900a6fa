/*
 * Forwards uploads and retries to the shared service and drops the returned id, since the port's
 * tasks carry no value.
 */
#include "app/features/result_sync/result_sync_adapters.h"

namespace lanternwick {

QCoro::Task<void> ResultUploadServiceUploader::upload(ConnectionTestResult result) {
  co_await service_->upload(std::move(result));
}

QCoro::Task<void> ResultUploadServiceUploader::retry() {
  co_await service_->retry();
}

}  // namespace lanternwick
