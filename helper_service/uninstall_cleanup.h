#pragma once

#include "helper_service/helper_host.h"

#include <filesystem>
#include <string>

namespace lanternwick {

// What the uninstaller asks of the helper before its files go ("LanternwickHelper.exe
// --uninstall"): the QoS policies it created removed and the adapter metrics it changed put back
// (from its state folder), and the Credential Manager entries "Lanternwick/<key>" of the account
// that runs it deleted. Each step is read back; the result lists what could not be undone.
struct UninstallCleanupResult {
  bool policiesRemoved = false;
  bool metricsRestored = false;
  int credentialsDeleted = 0;
  bool credentialsCleared = false;
  std::string problems;  // one line per step that failed; empty when all held

  bool complete() const { return problems.empty(); }
};

// The credential side is a seam: Windows' Credential Manager in the service program, none on Linux.
class CredentialCleaner {
 public:
  virtual ~CredentialCleaner() = default;
  // Deletes every generic credential whose name begins with `prefix`; the count deleted, or -1
  // when the list could not be read.
  virtual int deleteAll(const std::string& prefix) = 0;
  // How many remain afterwards (-1: unreadable).
  virtual int count(const std::string& prefix) = 0;
};

UninstallCleanupResult runUninstallCleanup(HelperServices& services,
                                           CredentialCleaner& credentials);

// Whether a "changes.json" text holds an entry that is still active (a Fix change in place).
bool ledgerHasActiveChanges(const std::string& ledgerText);

}  // namespace lanternwick
