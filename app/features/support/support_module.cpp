/*
 * Builds the bundle service and the uploader from stored dependencies, a new object for each call.
 * The clock pointer is dereferenced in the process, so it must be set and must outlive the
 * services built.
 */
#include "app/features/support/support_module.h"

#include "app/features/telemetry/telemetry_redactor.h"

namespace lanternwick {

SupportModule::SupportModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<SupportBundleService> SupportModule::supportBundleService() const {
  return std::make_unique<SupportBundleService>(
      deps_.basics.dataFolder, TelemetryRedactor::forThisMachine(), *deps_.basics.clock,
      SupportPlatformFacts::ofThisMachine());
}

std::unique_ptr<SupportBundleUploader> SupportModule::supportBundleUploader() const {
  return std::make_unique<SupportBundleUploader>(deps_.supportIntakeUrl, deps_.allowLoopbackHttp);
}

}  // namespace lanternwick
