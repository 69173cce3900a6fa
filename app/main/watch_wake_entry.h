#pragma once

#include "app/core/json.h"
#include "app/features/watch_probe/watch_probe_runner.h"

#include <QCoroTask>

#include <filesystem>

namespace lanternwick {

// Where the program keeps its files: the application-data folder of "Lanternwick" (the names
// are set on the application when they are not yet).
std::filesystem::path applicationSupportFolderPath();

// A wake's settings as this build has them: the support folder, the backend and the worker.
WatchWakeSettings watchWakeSettingsOfThisBuild();

// The entry of a push message of the kind "watch_wake": in a worker of its own, without the
// window, the controller or anything of the program's start-up, it builds what it needs and
// runs one light check. Never fails. The program registers no push-messaging service on the
// systems it is built for (Windows, Linux), so nothing delivers a wake there; a push service of
// a system that has one hands its message data here.
QCoro::Task<void> watchProbeBackgroundHandler(Json message);

}  // namespace lanternwick
