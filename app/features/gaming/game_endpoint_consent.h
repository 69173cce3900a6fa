#pragma once

#include "app/core/clock.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>
#include <string>

namespace lanternwick {

// The user's answer to server discovery. The value name is what the file stores.
enum class GameEndpointConsent { undecided, granted, denied };

std::string gameEndpointConsentName(GameEndpointConsent consent);

class GameEndpointConsentStore {
 public:
  virtual ~GameEndpointConsentStore() = default;
  virtual QCoro::Task<GameEndpointConsent> read() = 0;
  virtual QCoro::Task<void> write(GameEndpointConsent consent) = 0;
  QCoro::Task<bool> isGranted();
};

// Keeps the answer in "game-endpoint-consent.json" of the support folder, written in place. The
// file is read once; afterwards the cached answer holds, also when a write failed.
class FileGameEndpointConsentStore final : public GameEndpointConsentStore {
 public:
  FileGameEndpointConsentStore(std::filesystem::path supportFolder, const Clock& clock);

  QCoro::Task<GameEndpointConsent> read() override;
  QCoro::Task<void> write(GameEndpointConsent consent) override;

  std::filesystem::path file() const { return supportFolder_ / "game-endpoint-consent.json"; }

 private:
  std::filesystem::path supportFolder_;
  const Clock& clock_;
  std::optional<GameEndpointConsent> cached_;
};

}  // namespace lanternwick
