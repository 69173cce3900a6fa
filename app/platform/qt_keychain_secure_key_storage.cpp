#include "app/platform/qt_keychain_secure_key_storage.h"

#include <qt6keychain/keychain.h>
#include <QCoroSignal>

#include <memory>

namespace lanternwick {
namespace {

struct DeleteLater {
  void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
using JobOwner = std::unique_ptr<QKeychain::Job, DeleteLater>;

// Never carries the stored value: only what the key store said went wrong.
SecureKeyStorageError jobError(const char* what, const QKeychain::Job& job) {
  return SecureKeyStorageError(std::string(what) + " (code " +
                               std::to_string(static_cast<int>(job.error())) +
                               "): " + job.errorString().toStdString());
}

// Starts `job` on `key` and waits for the key store's answer. A job not answered in time is still
// queued inside the key store's client: it is left to delete itself if it ever finishes, and the
// store is marked unresponsive.
QCoro::Task<JobOwner> runJob(QKeychain::Job* job, const std::string& key,
                             std::chrono::milliseconds timeout, bool* unresponsive) {
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(QString::fromStdString(key));
  // Listen before starting, so that an answer given at once is not missed.
  auto finished = qCoro(job, &QKeychain::Job::finished, timeout);
  job->start();
  const auto answered = co_await std::move(finished);
  if (!answered) {
    *unresponsive = true;
    job->setAutoDelete(true);
    throw SecureKeyStorageError("The key store did not answer in time");
  }
  co_return JobOwner(job);
}

}  // namespace

QtKeychainSecureKeyStorage::QtKeychainSecureKeyStorage(QString service,
                                                       std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

QCoro::Task<std::optional<std::string>> QtKeychainSecureKeyStorage::read(std::string key) {
  if (unresponsive_) throw SecureKeyStorageError("The key store did not answer earlier");
  auto* job = new QKeychain::ReadPasswordJob(service_);
  auto run = runJob(job, key, timeout_, &unresponsive_);
  const JobOwner owner = co_await std::move(run);
  if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job->error() != QKeychain::NoError) throw jobError("Reading from the key store failed", *job);
  co_return job->textData().toStdString();
}

QCoro::Task<void> QtKeychainSecureKeyStorage::write(std::string key, std::string value) {
  if (unresponsive_) throw SecureKeyStorageError("The key store did not answer earlier");
  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setTextData(QString::fromStdString(value));
  auto run = runJob(job, key, timeout_, &unresponsive_);
  const JobOwner owner = co_await std::move(run);
  if (job->error() != QKeychain::NoError) throw jobError("Writing to the key store failed", *job);
}

}  // namespace lanternwick
