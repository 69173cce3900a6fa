#pragma once

#include "app/core/tolerant_json_reader.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// The two presentations of a running test on the speed-test screen.
enum class SpeedTestHeroArm { phaseList, gauge };

// "phase_list" and "gauge": the names in the file and in telemetry.
std::string_view speedTestHeroArmFileName(SpeedTestHeroArm arm);
std::optional<SpeedTestHeroArm> speedTestHeroArmFromFileName(std::string_view name);

// This installation's arm of the hero experiment, and the arm the user picked instead.
struct SpeedTestHeroExperiment {
  SpeedTestHeroArm assignment = SpeedTestHeroArm::phaseList;
  std::optional<SpeedTestHeroArm> chosen;

  // A fair draw; `coin` answers one random bit (true gives the gauge).
  static SpeedTestHeroExperiment assign();
  static SpeedTestHeroExperiment assign(const std::function<bool()>& coin);

  SpeedTestHeroExperiment copyWith(std::optional<SpeedTestHeroArm> chosenArm) const {
    return {assignment, chosenArm};
  }
  SpeedTestHeroArm armInEffect() const { return chosen.value_or(assignment); }

  // {"assignment": ..., "chosen": ... or null}
  Json toJson() const;
  // {"hero_arm", "hero_assignment", "hero_overridden"}
  Json telemetryProperties() const;
  // "SpeedTestHeroExperiment(assignment: gauge, chosen: null)"
  std::string toString() const;

  friend bool operator==(const SpeedTestHeroExperiment&, const SpeedTestHeroExperiment&) = default;
};

}  // namespace lanternwick
