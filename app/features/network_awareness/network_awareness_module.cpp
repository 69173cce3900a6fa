/*
 * Keeps the dependencies and builds readers that point to its runner and clock, so both must
 * outlive them.
 */
#include "app/features/network_awareness/network_awareness_module.h"

namespace lanternwick {

NetworkAwarenessModule::NetworkAwarenessModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<NetworkQualityReader> NetworkAwarenessModule::networkQualityReader() const {
  return std::make_unique<NetworkQualityReader>(*deps_.basics.runner, *deps_.basics.clock);
}

}  // namespace lanternwick
