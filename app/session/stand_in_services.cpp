#include "app/session/stand_in_services.h"

#include <stdexcept>

namespace lanternwick::ports {

// ---- Gaming --------------------------------------------------------------------------------

QCoro::Task<GameEndpointConsent> FileGameEndpointConsentStore::read() {
  co_return GameEndpointConsent::undecided;
}

// ---- Cloud services, AI doctor and reports -------------------------------------------------

QCoro::Task<SupportBundle> SupportBundleService::write(SupportBundleRequest /*request*/) {
  throw std::runtime_error("Could not write the support bundle: not available in this build");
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
  if (logoUrl && logoUrl->rfind("https://", 0) != 0) return std::nullopt;
  return ReportBrand{std::move(name), std::move(logoUrl)};
}

// ---- Network probes and diagnostics --------------------------------------------------------

QCoro::Task<void> PathMonitorService::restore() {
  co_return;
}
void PathMonitorService::annotate(PathAnnotation /*annotation*/) {}
std::optional<std::string> PathMonitorService::activeRunId() const {
  return std::nullopt;
}
std::optional<std::string> PathMonitorService::startError() const {
  return std::nullopt;
}

}  // namespace lanternwick::ports
