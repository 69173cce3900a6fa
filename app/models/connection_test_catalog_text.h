#pragma once

#include <string>

namespace lanternwick {

// The connection test's one message that comes from the message catalogue: the failure of the
// combined load phase, in the language of the catalogue for code outside screens. Until the
// catalogue is wired in, the English text.
std::string connectionTestLiveCombinedFailedText();

}  // namespace lanternwick
