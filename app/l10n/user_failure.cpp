/*
 * Maps failure codes to catalogue texts through one constant table. userFailureText shows the bare
 * sentence when there is no code, the table's text when the code is listed, and a general text
 * naming the code otherwise. hasUserFailureText asks the same table, so a new code needs a row
 * there before it gets wording of its own.
 */
#include "app/l10n/user_failure.h"

#include <string_view>

namespace lanternwick {
namespace {

using Text = std::string (AppLocalizations::*)() const;

// Pairs a code with a pointer to the catalogue's getter, not with a text. The table can therefore
// be constant, and the language is settled when the getter is called on a catalogue. Several codes
// may share a getter, as "bad_request", "not_owned" and "unknown_command" do.
struct CodeText {
  std::string_view code;
  Text text;
};

// Every code This PC, the optimisation runs, the support bundle and Lanternwick Helper report; the
// optimisation codes are those its commands and its timeline record.
constexpr CodeText kFailureTexts[] = {
    {"ERR_STORAGE_SCAN", &AppLocalizations::failureStorageScan},
    {"ERR_STORAGE_CLEAR", &AppLocalizations::failureStorageClear},
    {"ERR_STORAGE_SAVE", &AppLocalizations::failureStorageSave},
    {"ERR_STORAGE_REVEAL", &AppLocalizations::failureStorageReveal},
    {"ERR_STORAGE_EXPLANATION", &AppLocalizations::failureStorageExplanation},
    {"ERR_STATE_SAVE", &AppLocalizations::failureStateSave},
    {"ERR_HEALTH_SCAN", &AppLocalizations::failureHealthScan},
    {"ERR_BUNDLE_WRITE", &AppLocalizations::failureBundleWrite},
    {"ERR_BUNDLE_NONE", &AppLocalizations::failureBundleNone},
    {"ERR_BUNDLE_ADDRESS", &AppLocalizations::failureBundleAddress},
    {"ERR_BUNDLE_TOO_LARGE", &AppLocalizations::failureBundleTooLarge},
    {"ERR_BUNDLE_UNREADABLE", &AppLocalizations::failureBundleUnreadable},
    {"ERR_BUNDLE_UNREACHABLE", &AppLocalizations::failureBundleUnreachable},
    {"ERR_BUNDLE_RATE_LIMITED", &AppLocalizations::failureBundleRateLimited},
    {"ERR_BUNDLE_NOT_ACCEPTED", &AppLocalizations::failureBundleNotAccepted},
    {"ERR_BUNDLE_NO_REFERENCE", &AppLocalizations::failureBundleNoReference},
    {"ERR_ADMIN_REQUIRED", &AppLocalizations::failureAdminRequired},
    {"ERR_NOT_ELEVATED", &AppLocalizations::failureNotElevated},
    {"ERR_APPLY_COMMAND", &AppLocalizations::failureApplyCommand},
    {"ERR_SETTING_VERIFICATION", &AppLocalizations::failureSettingVerification},
    {"ERR_BACKUP", &AppLocalizations::failureBackup},
    {"ERR_BACKUP_UNREADABLE", &AppLocalizations::failureBackupUnreadable},
    {"ERR_NO_BACKUP", &AppLocalizations::failureNoBackup},
    {"ERR_CONSENT_REQUIRED", &AppLocalizations::failureConsentRequired},
    {"ERR_PLATFORM", &AppLocalizations::failurePlatform},
    {"ERR_RESTORE_COMMAND", &AppLocalizations::failureRestoreCommand},
    {"ERR_RESTORE_PARTIAL", &AppLocalizations::failureRestorePartial},
    {"optimize_rolled_back", &AppLocalizations::failureRolledBack},
    {"rollback_failed", &AppLocalizations::failureRollbackFailed},
    // Lanternwick Helper's refusals and the upload limiter's own reasons, by the helper's codes.
    {"not_running", &AppLocalizations::helperErrorUnreachable},
    {"helper_off", &AppLocalizations::helperErrorTurnedOff},
    {"needs_speed_test", &AppLocalizations::helperErrorNeedsSpeedTest},
    {"not_confirmed", &AppLocalizations::helperErrorNotConfirmed},
    {"windows_refused", &AppLocalizations::priorityFailureWindowsRefused},
    {"bad_request", &AppLocalizations::priorityFailureBadRequest},
    {"not_owned", &AppLocalizations::priorityFailureBadRequest},
    {"unknown_command", &AppLocalizations::priorityFailureBadRequest},
    {"not_allowed", &AppLocalizations::priorityFailureNotAllowed},
    {"not_saved", &AppLocalizations::failureHelperNotSaved},
    {"lease_lost", &AppLocalizations::failureHelperLeaseLost},
    {"list_failed", &AppLocalizations::failureHelperListFailed},
};

// A linear search with exact, case-sensitive comparison; were a code listed twice, the first row
// would win. The pointer refers to the static table, so it stays valid and must not be freed. Null
// means that the code has no row.
const CodeText* findFailureText(std::string_view code) {
  for (const auto& entry : kFailureTexts) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

}  // namespace

// False for an empty code and also for "ERR_UNKNOWN", which has no row in the table and so is
// shown through the general text.
bool hasUserFailureText(const std::string& code) {
  return findFailureText(code) != nullptr;
}

std::string userFailureText(const AppLocalizations& s, const UserFailure& failure) {
  // This has to come first: an empty code has no row either, and further down it would end in the
  // general text with its sentence lost.
  if (failure.code.empty()) return failure.message;
  // The getter is called on the catalogue passed in, so "helper_off" gives
  // s.helperErrorTurnedOff(), the same text that helperErrorText finds by the English sentence.
  if (const auto* entry = findFailureText(failure.code)) return (s.*(entry->text))();
  // The message is left out here, so a caller that wants the English sentence on record must take
  // it from the failure itself.
  return s.failureUnknown(failure.code);
}

std::optional<std::string> userFailureText(const AppLocalizations& s,
                                           const std::optional<UserFailure>& failure) {
  if (!failure) return std::nullopt;
  // Dereferencing selects the overload above; passing the optional itself would call this function
  // again without end.
  return userFailureText(s, *failure);
}

}  // namespace lanternwick
