#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace lanternwick {

// The input is not a Windows minidump at all (too short, or no "MDMP" signature).
class MinidumpFormatException : public std::runtime_error {
 public:
  explicit MinidumpFormatException(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// A short English plain-text summary of a Windows minidump: capture time, process, system,
// the exception with its faulting module, and the loaded modules. Pure: reads only `bytes`,
// and every read is checked against their length, so any input is safe to pass. Damaged or
// missing streams only leave their lines out; only a missing signature throws.
std::string summarizeMinidump(std::span<const std::uint8_t> bytes);

}  // namespace lanternwick
