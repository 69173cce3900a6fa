#pragma once

namespace lanternwick {

// Why the helper service did not answer, as the operating system's service list tells.
enum class HelperServiceState { missing, stopped, unavailable };

}  // namespace lanternwick
