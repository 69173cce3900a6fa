/*
 * Draws one of two presentations for this installation and writes the result out as JSON,
 * telemetry and text, all using the same arm names.
 */
#include "app/features/connection_test/speed_test_hero_experiment.h"

#include <QRandomGenerator>

namespace lanternwick {

std::string_view speedTestHeroArmFileName(SpeedTestHeroArm arm) {
  return arm == SpeedTestHeroArm::gauge ? "gauge" : "phase_list";
}

// Must mirror speedTestHeroArmFileName(), or a saved arm no longer loads. The match is exact, case
// included.
std::optional<SpeedTestHeroArm> speedTestHeroArmFromFileName(std::string_view name) {
  if (name == "phase_list") return SpeedTestHeroArm::phaseList;
  if (name == "gauge") return SpeedTestHeroArm::gauge;
  return std::nullopt;
}

SpeedTestHeroExperiment SpeedTestHeroExperiment::assign() {
  // bounded(2) gives 0 or 1, so each arm has an even chance.
  return assign([] { return QRandomGenerator::global()->bounded(2) == 1; });
}

SpeedTestHeroExperiment SpeedTestHeroExperiment::assign(const std::function<bool()>& coin) {
  return {coin() ? SpeedTestHeroArm::gauge : SpeedTestHeroArm::phaseList, std::nullopt};
}

Json SpeedTestHeroExperiment::toJson() const {
  Json out = Json::object();
  out["assignment"] = speedTestHeroArmFileName(assignment);
  out["chosen"] = chosen ? Json(speedTestHeroArmFileName(*chosen)) : Json(nullptr);
  return out;
}

Json SpeedTestHeroExperiment::telemetryProperties() const {
  Json out = Json::object();
  out["hero_arm"] = speedTestHeroArmFileName(armInEffect());
  out["hero_assignment"] = speedTestHeroArmFileName(assignment);
  // True for any pick, even of the assigned arm. Drawn gauge and picked phaseList give
  // "phase_list", "gauge" and true.
  out["hero_overridden"] = chosen.has_value();
  return out;
}

std::string SpeedTestHeroExperiment::toString() const {
  return "SpeedTestHeroExperiment(assignment: " +
         std::string(speedTestHeroArmFileName(assignment)) +
         ", chosen: " + (chosen ? std::string(speedTestHeroArmFileName(*chosen)) : "null") + ")";
}

}  // namespace lanternwick
