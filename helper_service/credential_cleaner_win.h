#pragma once

#include "helper_service/uninstall_cleanup.h"

namespace lanternwick {

// Windows' Credential Manager, for the account that runs the program.
class WindowsCredentialCleaner : public CredentialCleaner {
 public:
  int deleteAll(const std::string& prefix) override;
  int count(const std::string& prefix) override;
};

}  // namespace lanternwick
