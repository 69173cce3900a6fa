#pragma once

#include "app/platform/secure_key_storage.h"

#include <QString>

#include <chrono>

namespace lanternwick {

// The operating system's key store: on Linux the secret service through QtKeychain, on Windows
// the Credential Manager called directly (qt_keychain_secure_key_storage_win.cpp). QtKeychain's
// jobs are asynchronous and some back ends never answer when no key store runs, so every job is
// awaited with a time-out. A key store that let one job time
// out is not asked again in this process: its queue would hold every later job behind the
// stuck one, and each caller would wait the full time-out before falling back.
// The plain-text fallback of QtKeychain is never enabled.
class QtKeychainSecureKeyStorage final : public SecureKeyStorage {
 public:
  explicit QtKeychainSecureKeyStorage(QString service = QStringLiteral("Lanternwick"),
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;

  bool unresponsive() const { return unresponsive_; }

 private:
  QString service_;
  std::chrono::milliseconds timeout_;
  bool unresponsive_ = false;
};

}  // namespace lanternwick
