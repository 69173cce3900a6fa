/*
 * Words a helper failure from the catalogue: by its code through userFailureText when there is
 * one, otherwise by comparing the whole English sentence.
 */
#include "app/l10n/helper_texts.h"

#include "app/l10n/user_failure.h"

namespace lanternwick {

std::string helperErrorText(const AppLocalizations& s, const std::string& text) {
  // These comparisons are exact: a sentence that differs by even a full stop falls through to the
  // last line and is shown in English.
  if (text == "Could not connect to Lanternwick Helper.") return s.helperErrorUnreachable();
  if (text == "Lanternwick Helper is turned off in Settings.") return s.helperErrorTurnedOff();
  if (text == "Run a speed test first, so Lanternwick knows your upload speed.") {
    return s.helperErrorNeedsSpeedTest();
  }
  if (text == "Windows did not confirm the policy, so it is not in place.")
    return s.helperErrorNotConfirmed();
  return text;
}

std::string helperFailureText(const AppLocalizations& s, const std::string& code,
                              const std::string& text) {
  if (code.empty()) return helperErrorText(s, text);
  return userFailureText(s, UserFailure(code, text));
}

}  // namespace lanternwick
