#pragma once

#include "app/l10n/generated/app_localizations.h"

#include <optional>
#include <string>
#include <utility>

namespace lanternwick {

// A failure the program tells the user: a code that the screens word from the catalogue in the
// language shown, and the English sentence that support bundles, telemetry and the operation
// timeline keep. A failure known only by its sentence has no code.
struct UserFailure {
  std::string code;
  std::string message;

  UserFailure() = default;
  UserFailure(std::string failureCode, std::string englishMessage)
      : code(std::move(failureCode)), message(std::move(englishMessage)) {}
  // A sentence without a code, as the older parts of the program still keep it.
  UserFailure(std::string englishMessage) : message(std::move(englishMessage)) {}
  UserFailure(const char* englishMessage) : message(englishMessage) {}

  friend bool operator==(const UserFailure&, const UserFailure&) = default;
};

// The codes of the failures that This PC, the optimisation runs and the support bundle report.
namespace failure_code {
inline constexpr const char* storageScan = "ERR_STORAGE_SCAN";
inline constexpr const char* storageClear = "ERR_STORAGE_CLEAR";
inline constexpr const char* storageSave = "ERR_STORAGE_SAVE";
inline constexpr const char* storageReveal = "ERR_STORAGE_REVEAL";
inline constexpr const char* storageExplanation = "ERR_STORAGE_EXPLANATION";
inline constexpr const char* stateSave = "ERR_STATE_SAVE";
inline constexpr const char* healthScan = "ERR_HEALTH_SCAN";
inline constexpr const char* bundleWrite = "ERR_BUNDLE_WRITE";
inline constexpr const char* bundleNone = "ERR_BUNDLE_NONE";
inline constexpr const char* bundleAddress = "ERR_BUNDLE_ADDRESS";
inline constexpr const char* bundleTooLarge = "ERR_BUNDLE_TOO_LARGE";
inline constexpr const char* bundleUnreadable = "ERR_BUNDLE_UNREADABLE";
inline constexpr const char* bundleUnreachable = "ERR_BUNDLE_UNREACHABLE";
inline constexpr const char* bundleRateLimited = "ERR_BUNDLE_RATE_LIMITED";
inline constexpr const char* bundleNotAccepted = "ERR_BUNDLE_NOT_ACCEPTED";
inline constexpr const char* bundleNoReference = "ERR_BUNDLE_NO_REFERENCE";
inline constexpr const char* unknown = "ERR_UNKNOWN";
}  // namespace failure_code

// Whether the catalogue has a text of its own for the code.
bool hasUserFailureText(const std::string& code);

// The failure in the catalogue's language: the text of its code; a code the catalogue does not
// know gets the general text with the code, so no English sentence reaches a screen in another
// language; a failure without a code shows its sentence.
std::string userFailureText(const AppLocalizations& strings, const UserFailure& failure);
std::optional<std::string> userFailureText(const AppLocalizations& strings,
                                           const std::optional<UserFailure>& failure);

}  // namespace lanternwick
