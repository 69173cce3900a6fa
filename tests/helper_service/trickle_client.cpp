// A hostile local program for the socket server's tests: holds `count` connections to the helper's
// socket and writes one byte to each every `interval` ms for `duration` ms, opening a new
// connection whenever one is closed. Arguments: socket-path count interval-ms duration-ms.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

int connectTo(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const char* path = argv[1];
  const int count = std::atoi(argv[2]);
  const auto interval = std::chrono::milliseconds(std::atoi(argv[3]));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[4]));
  std::vector<int> fds(static_cast<std::size_t>(count), -1);
  while (std::chrono::steady_clock::now() < end) {
    for (int& fd : fds) {
      if (fd < 0) fd = connectTo(path);
      if (fd >= 0 && ::send(fd, "{", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        ::close(fd);
        fd = -1;
      }
    }
    std::this_thread::sleep_for(interval);
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  return 0;
}
