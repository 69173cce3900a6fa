#pragma once

#include "app/features/identity/desktop_billing_identity.h"

#include <QCoroTask>

#include <stdexcept>

namespace lanternwick {

// The installation identity could neither be read nor kept anywhere (the key store failed and
// the fallback file could not be written). The text never holds the identity itself.
class IdentityStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Gives this installation's identity, creating it on first use. Every backend client that sends
// identity headers calls it before each such request.
class DesktopBillingIdentityStore {
 public:
  virtual ~DesktopBillingIdentityStore() = default;
  // Throws IdentityStoreError when the identity cannot be kept anywhere.
  virtual QCoro::Task<DesktopBillingIdentity> loadOrCreate() = 0;
};

}  // namespace lanternwick
