/*
 * Undoes what the helper left on the system in three steps: policies, adapter metrics,
 * credentials. A step that reports failure adds a line to the problems and the next one still
 * runs, so complete() speaks for all three.
 */
#include "helper_service/uninstall_cleanup.h"

#include <regex>

namespace lanternwick {

UninstallCleanupResult runUninstallCleanup(HelperServices& services,
                                           CredentialCleaner& credentials) {
  UninstallCleanupResult result;
  services.policies.removeAllOwned();
  result.policiesRemoved = services.owned.load().empty();
  if (!result.policiesRemoved)
    result.problems += "Some QoS policies of Lanternwick are still on record.\n";

  const std::string restore = services.metrics.restore().message;
  // Both checks are needed: without a message from restore(), records may still remain.
  result.metricsRestored = restore.empty() && services.metrics.load().empty();
  if (!result.metricsRestored) {
    result.problems += "Adapter priorities not restored: " +
                       (restore.empty() ? std::string("records remain") : restore) + "\n";
  }

  result.credentialsDeleted = credentials.deleteAll("Lanternwick/");
  // A count of -1 means the list was unreadable and does not pass as cleared.
  result.credentialsCleared =
      result.credentialsDeleted >= 0 && credentials.count("Lanternwick/") == 0;
  if (!result.credentialsCleared) result.problems += "Saved Lanternwick credentials remain.\n";
  services.log.write(result.complete() ? "Uninstall clean-up: done."
                                       : "Uninstall clean-up: " + result.problems);
  return result;
}

bool ledgerHasActiveChanges(const std::string& ledgerText) {
  // Searches the text without parsing it as JSON. The quote before the word keeps "inactive" from
  // matching.
  static const std::regex active(R"re("status"\s*:\s*"active")re");
  return std::regex_search(ledgerText, active);
}

}  // namespace lanternwick
