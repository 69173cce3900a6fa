#pragma once

#include "app/core/clock.h"
#include "app/platform/enabled_flag_file.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>

namespace lanternwick {

// The user's "Share anonymous results" choice, kept on this computer so that it holds across
// restarts without an account: {"enabled": <bool>, "updatedAt": <UTC ISO-8601>} in
// "anonymous-results-preference.json", replaced atomically. The result upload checks
// contributeAnonymousResults() before every send and sends nothing while it is false.
// No file gives the portable default (on); a file that exists but cannot be read as that object
// reads as off, so a damaged file never starts sharing (and is kept aside at the next change).
class AnonymousResultsPreferenceStore {
 public:
  static constexpr const char* kFileName = "anonymous-results-preference.json";

  explicit AnonymousResultsPreferenceStore(std::filesystem::path appSupportDirectory,
                                           const Clock& clock = SystemClock::instance());

  // Read from the file on first use, then answered from memory.
  bool contributeAnonymousResults();

  // Takes effect at once; the file follows, writes in the order they were made. A failed write
  // is logged: the choice still holds for this process.
  QCoro::Task<void> setContributeAnonymousResults(bool enabled);

  const std::filesystem::path& filePath() const { return file_.path(); }
  // Why the file gave no choice when it was read (none when it held one).
  std::optional<ReadFailure> readFailure() const { return readFailure_; }

 private:
  bool readNow();

  EnabledFlagFile file_;
  std::optional<bool> cached_;
  std::optional<ReadFailure> readFailure_;
};

}  // namespace lanternwick
