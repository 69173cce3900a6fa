#pragma once

#include "app/core/clock.h"
#include "app/core/store_file.h"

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

// Keeps the answer in "game-endpoint-consent.json" of the support folder, replaced atomically
// (a file that is not a JSON object kept aside first). The file is read once; afterwards the
// cached answer holds, also when a write failed.
class FileGameEndpointConsentStore final : public GameEndpointConsentStore {
 public:
  FileGameEndpointConsentStore(std::filesystem::path supportFolder, const Clock& clock);

  QCoro::Task<GameEndpointConsent> read() override;
  QCoro::Task<void> write(GameEndpointConsent consent) override;

  const std::filesystem::path& file() const { return file_.path(); }
  // Why the file gave no answer when it was read (none when it held one).
  std::optional<ReadFailure> readFailure() const { return readFailure_; }

 private:
  StoreFile file_;
  const Clock& clock_;
  std::optional<GameEndpointConsent> cached_;
  std::optional<ReadFailure> readFailure_;
};

}  // namespace lanternwick
