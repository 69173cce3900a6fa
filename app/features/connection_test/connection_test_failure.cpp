/*
 * Picks the catalogue's sentence for a failure by its reason alone; the English message is not
 * used here.
 */
#include "app/features/connection_test/connection_test_failure.h"

#include "app/l10n/generated/app_localizations.h"

namespace lanternwick {

std::string connectionTestFailureText(const AppLocalizations& s,
                                      const ConnectionTestFailure& failure) {
  using R = ConnectionTestFailureReason;
  switch (failure.reason) {
    case R::serverUnreachable:
      return s.liveServerUnreachable();
    case R::downloadNotMeasured:
      return s.liveDownloadFailed();
    case R::uploadNotMeasured:
      return s.liveUploadFailed();
    case R::loadedLatencyNotMeasured:
      return s.liveLoadedLatencyFailed();
    case R::combinedNotMeasured:
      return s.liveCombinedFailed();
    case R::connectionDropped:
      return s.liveConnectionDropped();
    // Leads to the final return, the one sentence that takes the error's own detail. With no
    // default label, compilers can warn when a new reason is not handled here.
    case R::other:
      break;
  }
  return s.liveTestFailedWith(failure.detail);
}

}  // namespace lanternwick
