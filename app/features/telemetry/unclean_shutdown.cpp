/*
 * Turns what is known about an unclean end into JSON context for telemetry. toContext() takes its
 * upgrade flag from acrossUpgrade(), which compares the build strings only when both are known.
 */
#include "app/features/telemetry/unclean_shutdown.h"

namespace lanternwick {
namespace {

bool isUnknownBuild(const std::string& build) {
  return build.empty() || build == "unknown" || build == "0";
}

}  // namespace

bool UncleanShutdown::acrossUpgrade(const std::string& currentBuild) const {
  if (isUnknownBuild(previousBuild) || isUnknownBuild(currentBuild)) return false;
  return previousBuild != currentBuild;
}

nlohmann::ordered_json UncleanShutdown::toContext(const std::string& currentBuild) const {
  nlohmann::ordered_json context = nlohmann::ordered_json::object();
  context["reason"] = "unclean_shutdown";
  context["previousVersion"] = previousVersion;
  context["previousBuild"] = previousBuild;
  context["acrossUpgrade"] = acrossUpgrade(currentBuild);
  context["survivedSeconds"] =
      std::chrono::duration_cast<std::chrono::seconds>(survivedFor()).count();
  context["lastActivity"] = lastActivity;
  context["faultLookup"] = windowsFault.faultLookup;
  // Absent fault details are left out, not written as null. Entries appear in the order assigned
  // here, since ordered_json keeps insertion order.
  if (windowsFault.faultingModule) context["faultingModule"] = *windowsFault.faultingModule;
  if (windowsFault.exceptionCode) context["exceptionCode"] = *windowsFault.exceptionCode;
  return context;
}

}  // namespace lanternwick
