#pragma once

#include "host/platform/single_instance.h"

#include <chrono>
#include <string_view>

namespace lanternwick {

inline constexpr std::string_view kElevatedRelaunchSwitch = "--elevated-relaunch";
inline constexpr std::chrono::milliseconds kElevatedRelaunchWait{15000};

enum class StartDecision { Run, GiveWay };

// Decides whether this start becomes the instance or gives way to the running one. An elevated
// copy (the switch anywhere in the command line, also inside another argument) waits for the
// running instance to end and takes over; any other start, or an elevated one whose wait runs
// out, asks the running instance to show its window and gives way.
StartDecision decideStart(SingleInstance& instance, std::string_view commandLine,
                          std::chrono::milliseconds relaunchWait = kElevatedRelaunchWait);

}  // namespace lanternwick
