/*
 * Returns a null verifier, so callers must check the pointer before use.
 */
#include "app/features/updates/installer_signature_verifier.h"

namespace lanternwick {

std::shared_ptr<const InstallerSignatureVerifier> platformInstallerSignatureVerifier(std::string) {
  return nullptr;
}

}  // namespace lanternwick
