#pragma once

#include <cstdint>
#include <optional>

namespace lanternwick {

// The application's resident memory: /proc/self/statm on Linux, the working set on Windows.
std::optional<std::int64_t> readSelfResidentBytes();

}  // namespace lanternwick
