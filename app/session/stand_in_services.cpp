/*
 * Answers for services without doing their work: consent stays undecided, the boost plan is empty,
 * account deletion reports failure, and the support bundle and its upload throw. Two functions do
 * check their input, adoptCpuSnapshot() and ReportBrand::create().
 */
#include "app/session/stand_in_services.h"

#include <stdexcept>

namespace lanternwick::ports {

// ---- System settings changes ---------------------------------------------------------------

void PowerPlanService::adoptCpuSnapshot(std::optional<Json> snapshot) {
  if (!snapshot || !snapshot->is_object()) return;
  const auto values = snapshot->find("values");
  // A snapshot without a filled "values" entry is ignored, and the one adopted earlier stays in
  // place.
  if (values == snapshot->end() || values->empty()) return;
  snapshot_ = std::move(snapshot);
}

QCoro::Task<void> ChangesController::load() {
  loaded_ = true;
  co_return;
}
void ChangesController::reconcile() {
  reconciled_ = true;
}
void ChangesController::requestUndoAll() {}

std::vector<BoostPlanEntry> BoostController::plan() const {
  return {};
}

// ---- Gaming --------------------------------------------------------------------------------

QCoro::Task<GameEndpointConsent> FileGameEndpointConsentStore::read() {
  co_return GameEndpointConsent::undecided;
}

// ---- Cloud services, AI doctor and reports -------------------------------------------------

QCoro::Task<SupportBundle> SupportBundleService::write(SupportBundleRequest /*request*/) {
  throw std::runtime_error("Could not write the support bundle: not available in this build");
  // The co_return makes this function a coroutine, so the exception reaches the caller when the
  // task is awaited, not at the call itself.
  co_return SupportBundle{};
}

QCoro::Task<std::string> SupportBundleUploader::upload(std::string /*path*/) {
  throw std::runtime_error("The support upload address is not valid.");
  co_return std::string();
}

QCoro::Task<AccountDeletionResult> AccountDeletionService::deleteAccount() {
  co_return AccountDeletionResult{false, "Account deletion is not available in this build."};
}

std::optional<ReportBrand> ReportBrand::create(std::optional<std::string> logoUrl,
                                               std::string name) {
  if (name.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  // A missing logo is accepted, but an empty address is not. The prefix test is case-sensitive, so
  // an upper-case scheme is turned down too.
  if (logoUrl && logoUrl->rfind("https://", 0) != 0) return std::nullopt;
  return ReportBrand{std::move(name), std::move(logoUrl)};
}

}  // namespace lanternwick::ports
