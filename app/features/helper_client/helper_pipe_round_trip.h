#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// Where the helper service listens and which program must be at the other end.
struct HelperPipeEndpoint {
  // "\\.\pipe\LanternwickHelper" on Windows; a local socket path on Linux.
  std::string name;
  // The installed helper program. Nothing is sent until the server process is this program,
  // so another process that took the pipe name never sees a request.
  std::filesystem::path expectedServer;
  // How long to wait for a free pipe instance before each further open.
  std::chrono::milliseconds busyWait{1000};
};

// The helper of this installation: the pipe name, and LanternwickHelper(.exe) beside the running
// program.
HelperPipeEndpoint installedHelperEndpoint();

// One blocking request: open, check the server, write the line, read one reply line. Nothing
// when the helper is absent, busy, not the installed program, or closes before a line end.
// Runs on a worker thread, never on the UI thread.
std::optional<std::string> roundTripSync(const HelperPipeEndpoint& endpoint, std::string_view line);

// The reply line in the received bytes: decoded as UTF-8 with malformed sequences replaced by
// U+FFFD, cut at the first line feed; nothing when there is no line feed.
std::optional<std::string> replyLineFrom(std::string_view bytes);

// Replaces malformed UTF-8 sequences with U+FFFD.
std::string sanitizedUtf8(std::string_view bytes);

inline constexpr std::size_t kHelperReplyCap = 16777216;

}  // namespace lanternwick
