/*
 * Turns failures, finished tests and test settings into the texts and keys the controller uses,
 * and gives access to the identity store.
 */
#include "app/session/app_controller_support.h"

#include "app/features/connection_test/connection_test_exception.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/l10n/number_text.h"

#include <stdexcept>

namespace lanternwick {

// Rethrows the error to learn its type. The pointer must not be null, since rethrowing a null one
// is undefined.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ConnectionTestException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::string testCompleteNotificationBody(const AppLocalizations& s, double downloadMbps,
                                         const std::string& grade) {
  return s.notifTestCompleteBody(localeDecimal(downloadMbps, 1, s.localeName()), grade);
}

// For example, 10 seconds, 4 connections and adaptive give "load:10:4:true".
std::string userTestMethodKey(int durationSeconds, int maxConnections, bool adaptive) {
  return "load:" + std::to_string(durationSeconds) + ":" + std::to_string(maxConnections) + ":" +
         (adaptive ? "true" : "false");
}

const std::shared_ptr<DesktopBillingIdentityStore>& AppController::identityStore() const {
  return env_.identityStore;
}

}  // namespace lanternwick
