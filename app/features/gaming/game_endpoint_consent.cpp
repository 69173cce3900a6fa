/*
 * Stores the user's answer to server discovery as a small JSON file and serves it from memory
 * after the first use. Reading and writing share one cached value, which is set by whichever comes
 * first. Only an explicit "granted" counts as permission; undecided and denied both refuse.
 */
#include "app/features/gaming/game_endpoint_consent.h"

#include "app/core/date_time.h"

#include <QDebug>

namespace lanternwick {

// These words are written to the file and compared again in read(), so changing one makes answers
// already stored read as undecided.
std::string gameEndpointConsentName(GameEndpointConsent consent) {
  switch (consent) {
    case GameEndpointConsent::granted:
      return "granted";
    case GameEndpointConsent::denied:
      return "denied";
    case GameEndpointConsent::undecided:
      break;
  }
  return "undecided";
}

QCoro::Task<bool> GameEndpointConsentStore::isGranted() {
  auto reading = read();
  const GameEndpointConsent consent = co_await std::move(reading);
  co_return consent == GameEndpointConsent::granted;
}

FileGameEndpointConsentStore::FileGameEndpointConsentStore(std::filesystem::path supportFolder,
                                                           const Clock& clock)
    : file_(std::move(supportFolder) / "game-endpoint-consent.json"), clock_(clock) {}

QCoro::Task<GameEndpointConsent> FileGameEndpointConsentStore::read() {
  if (cached_) co_return *cached_;
  GameEndpointConsent consent = GameEndpointConsent::undecided;
  // A missing, unreadable or malformed file, or any other value, leaves discovery off.
  const auto json = file_.readJsonObject();
  // Tells a file that could not be read from one that was read but holds no known answer; both
  // give undecided.
  readFailure_ = json ? std::nullopt : std::optional<ReadFailure>(json.failure());
  if (json) {
    const auto found = json->find("consent");
    if (found != json->end() && found->is_string()) {
      const auto& value = found->get_ref<const std::string&>();
      if (value == "granted") consent = GameEndpointConsent::granted;
      if (value == "denied") consent = GameEndpointConsent::denied;
    }
  }
  // Undecided is cached too, so after a failed read the file is not tried again by this object.
  cached_ = consent;
  co_return consent;
}

QCoro::Task<void> FileGameEndpointConsentStore::write(GameEndpointConsent consent) {
  // Set before the wait below, so a read that runs while the file is still being written already
  // gets the new answer.
  cached_ = consent;
  // The answer holds for this run even when the file cannot be written.
  const nlohmann::ordered_json body{{"consent", gameEndpointConsentName(consent)},
                                    {"decidedAt", formatUtcIso8601(clock_.now())}};
  const auto outcome = co_await file_.write(body.dump());
  if (!outcome) {
    qWarning().noquote() << "The game endpoint answer could not be saved:"
                         << QString::fromStdString(outcome.error);
  }
}

}  // namespace lanternwick
