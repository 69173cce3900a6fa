/*
 * Keeps one yes-or-no choice in memory in front of its file. The first question reads the file; a
 * change goes to memory first and then to disk.
 */
#include "app/features/telemetry/anonymous_results_preference_store.h"

#include <QDebug>

namespace lanternwick {
namespace {

constexpr bool kPortableDefault = true;

}  // namespace

AnonymousResultsPreferenceStore::AnonymousResultsPreferenceStore(
    std::filesystem::path appSupportDirectory, const Clock& clock)
    : file_(std::move(appSupportDirectory) / kFileName, clock) {}

bool AnonymousResultsPreferenceStore::readNow() {
  const auto read = file_.read();
  readFailure_ = read ? std::nullopt : std::optional<ReadFailure>(read.failure());
  // Tested before the fallback: valueOr(false) alone would turn a first start without a file into
  // off.
  if (read.missing()) return kPortableDefault;
  return read.valueOr(false);
}

bool AnonymousResultsPreferenceStore::contributeAnonymousResults() {
  if (!cached_) cached_ = readNow();
  return *cached_;
}

QCoro::Task<void> AnonymousResultsPreferenceStore::setContributeAnonymousResults(bool enabled) {
  // Set before the wait, so a question during the write gets the new choice.
  cached_ = enabled;
  const auto outcome = co_await file_.write(enabled);
  if (!outcome) {
    qWarning().noquote() << "The anonymous results choice could not be saved:"
                         << QString::fromStdString(outcome.error);
  }
}

}  // namespace lanternwick
