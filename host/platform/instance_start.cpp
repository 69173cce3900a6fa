/*
 * Turns the result of claiming the single instance into run or give way, with a wait in between
 * for an elevated relaunch.
 */
#include "host/platform/instance_start.h"

namespace lanternwick {

StartDecision decideStart(SingleInstance& instance, std::string_view commandLine,
                          std::chrono::milliseconds relaunchWait) {
  switch (instance.claim()) {
    case SingleInstance::Claim::Owned:
    case SingleInstance::Claim::Unguarded:
      return StartDecision::Run;
    case SingleInstance::Claim::HeldElsewhere:
      break;
  }
  // The switch is tested first, so an ordinary start gives way without waiting.
  if (commandLine.find(kElevatedRelaunchSwitch) != std::string_view::npos &&
      instance.waitForOwnership(relaunchWait)) {
    return StartDecision::Run;
  }
  instance.showRunningInstance();
  return StartDecision::GiveWay;
}

}  // namespace lanternwick
