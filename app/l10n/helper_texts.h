#pragma once

#include "app/l10n/generated/app_localizations.h"

#include <string>

namespace lanternwick {

// The fixed English texts that the helper client and the upload limiter keep as their error
// state, in the catalogue's language; any other text (Windows' own output) comes back unchanged.
std::string helperErrorText(const AppLocalizations& strings, const std::string& text);

// A refusal with its code in the catalogue's language; without a code (a helper older than the
// codes), by its sentence as above.
std::string helperFailureText(const AppLocalizations& strings, const std::string& code,
                              const std::string& text);

}  // namespace lanternwick
