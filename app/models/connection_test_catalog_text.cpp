/*
 * Hands back one fixed English sentence as a new string.
 */
#include "app/models/connection_test_catalog_text.h"

namespace lanternwick {

std::string connectionTestLiveCombinedFailedText() {
  return "Combined load could not be measured in both directions. Please try again.";
}

}  // namespace lanternwick
