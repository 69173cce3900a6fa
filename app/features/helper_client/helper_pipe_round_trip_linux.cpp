/*
 * Carries one request line to the helper over a Unix stream socket and brings one reply line back.
 * roundTripSync connects, has serverIs compare the peer's program with the expected one, and only
 * then writes. Failures come back as an empty optional. The descriptor is a plain int, so each way
 * out after a successful connect must close it.
 */
#include "app/features/helper_client/helper_pipe_round_trip.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace lanternwick {
namespace {

int openSocket(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The Linux counterpart of the server image check: the peer's credentials name its process,
// /proc/PID/exe its program.
bool serverIs(int fd, const std::filesystem::path& expected) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return false;
  char image[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(cred.pid) + "/exe";
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = ::readlink(link.c_str(), image, sizeof image - 1);
  return n > 0 && std::string(image, static_cast<std::size_t>(n)) == expected.native();
}

}  // namespace

HelperPipeEndpoint installedHelperEndpoint() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path folder = ec ? std::filesystem::path(".") : self.parent_path();
  const char* socket = std::getenv("LANTERNWICK_HELPER_SOCKET");
  // A variable that is set but empty counts as unset.
  return {socket && *socket ? socket : "/tmp/LanternwickHelper.sock", folder / "LanternwickHelper"};
}

std::optional<std::string> roundTripSync(const HelperPipeEndpoint& endpoint,
                                         std::string_view line) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The size must stay below the array's, since the copy includes the terminating zero.
  if (endpoint.name.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, endpoint.name.c_str(), endpoint.name.size() + 1);
  int fd = openSocket(address);
  if (fd < 0) {
    // Like a pipe name that does not exist, a missing socket gives up at once.
    struct stat st {};
    if (::stat(address.sun_path, &st) != 0) return std::nullopt;
    // The socket file exists but refused the connection, so one pause and one more try follow.
    std::this_thread::sleep_for(endpoint.busyWait);
    fd = openSocket(address);
    if (fd < 0) return std::nullopt;
  }
  if (!serverIs(fd, endpoint.expectedServer)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string request(line);
  request += '\n';
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end the
  // process. A partial send counts as failure.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return std::nullopt;
  }
  std::string reply;
  std::vector<char> chunk(65536);
  for (;;) {
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    // Zero means the peer closed and a negative value an error; replyLineFrom then finds no line
    // feed and returns nothing.
    if (got <= 0) break;
    reply.append(chunk.data(), static_cast<std::size_t>(got));
    if (std::string_view(chunk.data(), static_cast<std::size_t>(got)).find('\n') !=
        std::string_view::npos)
      break;
    // Checked after the line-feed test, so a chunk that completes the line is accepted even if it
    // crosses the cap.
    if (reply.size() > kHelperReplyCap) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return replyLineFrom(reply);
}

}  // namespace lanternwick
