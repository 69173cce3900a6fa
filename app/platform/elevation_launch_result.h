#pragma once

namespace lanternwick {

// How a start with administrator rights ended: launched, refused at the Windows prompt, or failed.
enum class ElevationLaunchResult { launched, cancelled, failed };

}  // namespace lanternwick
