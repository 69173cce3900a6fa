#pragma once

#include <cstdint>
#include <vector>

namespace lanternwick {

// The bytes of one channel message or reply. An empty reply means that nobody handled the message.
using MessageBytes = std::vector<std::uint8_t>;

}  // namespace lanternwick
