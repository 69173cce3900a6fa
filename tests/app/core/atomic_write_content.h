#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace lanternwick::test {

inline constexpr std::size_t kCrashPayloadBytes = 128 * 1024;

// The document the crash-test child writes for one generation: large enough that writing it
// takes many system calls, and fully determined by its generation so the parent can check every
// byte of what it finds. Its length changes with every generation, so a reader that takes the
// size of one file and the bytes of the next is caught, not just a writer that mixes two.
inline std::string crashTestDocument(long generation) {
  const std::size_t payloadBytes = kCrashPayloadBytes + static_cast<std::size_t>(generation % 4093);
  return "{\"generation\":" + std::to_string(generation) + ",\"payload\":\"" +
         std::string(payloadBytes, static_cast<char>('a' + generation % 26)) + "\"}";
}

// True when `bytes` is exactly one generation's complete document.
inline bool isCompleteCrashTestDocument(const std::string& bytes) {
  const std::string prefix = "{\"generation\":";
  if (bytes.compare(0, prefix.size(), prefix) != 0) return false;
  char* end = nullptr;
  const long generation = std::strtol(bytes.c_str() + prefix.size(), &end, 10);
  if (end == bytes.c_str() + prefix.size()) return false;
  return bytes == crashTestDocument(generation);
}

}  // namespace lanternwick::test
