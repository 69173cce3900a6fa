#include "helper_service/pipe_server.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace lanternwick {

struct PipeServer::Platform {
  int wake[2] = {-1, -1};  // written once by requestStop; every wait also polls its read end
  Platform() {
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  }
  ~Platform() {
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
  }
};

namespace {

class SocketConnection : public PipeConnection {
 public:
  SocketConnection(int fd, int wake, std::chrono::milliseconds idle) : fd_(fd), wake_(wake), idle_(idle) {}

  ReadResult read(char* buffer, std::size_t size, std::chrono::milliseconds wait) override {
    const ReadStatus s = waitFor(POLLIN, wait);
    if (s != ReadStatus::data) return {s, 0};
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n < 0) return {ReadStatus::failed, 0};
    return {n == 0 ? ReadStatus::closed : ReadStatus::data, static_cast<std::size_t>(n)};
  }

  bool write(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (waitFor(POLLOUT, idle_) != ReadStatus::data) return false;
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  ReadStatus waitFor(short events, std::chrono::milliseconds wait) {
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      const int r = ::poll(fds, 2, static_cast<int>(wait.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return ReadStatus::failed;
      if (r == 0) return ReadStatus::idle;
      if (fds[1].revents) return ReadStatus::stopped;
      return ReadStatus::data;
    }
  }

  int fd_;
  int wake_;
  std::chrono::milliseconds idle_;
};

// The Linux counterpart of the image check: the peer's process id from the socket's
// credentials, its program from /proc/PID/exe.
bool isAllowedClient(int fd, const std::filesystem::path& allowed) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return false;
  char image[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(cred.pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), image, sizeof image - 1);
  if (n <= 0) return false;
  return std::string(image, static_cast<std::size_t>(n)) == allowed.string();
}

// Whether a live server answers on the socket path.
bool someoneListens(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return live;
}

}  // namespace

const wchar_t* PipeServer::securityDescriptorSddl() {
  return L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";
}

PipeServer::PipeServer(PipeServerConfig config, LineHandler handler, HelperLog& log)
    : config_(std::move(config)), handler_(std::move(handler)), log_(log),
      platform_(std::make_unique<Platform>()) {}

PipeServer::~PipeServer() { requestStop(); }

void PipeServer::connectionStarted() {
  std::lock_guard lock(connectionsMutex_);
  ++connections_;
}

void PipeServer::connectionEnded() {
  std::lock_guard lock(connectionsMutex_);
  --connections_;
  connectionsChanged_.notify_all();
}

void PipeServer::requestStop() {
  stop_.store(true);
  const char byte = 1;
  if (platform_->wake[1] >= 0) [[maybe_unused]] auto n = ::write(platform_->wake[1], &byte, 1);
}

void PipeServer::serve() {
  // Each server is served once; a stop requested before the thread got here still counts.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (config_.name.size() >= sizeof address.sun_path) {
    log_.write("CreateNamedPipe failed: 206");
    return;
  }
  std::memcpy(address.sun_path, config_.name.c_str(), config_.name.size() + 1);

  // First-instance mode: a live server on the path keeps it; a stale file is replaced.
  bool failureLogged = false;
  int listener = -1;
  while (!stop_.load()) {
    if (someoneListens(address)) {
      if (!failureLogged) {
        log_.write("CreateNamedPipe failed: 5 (another process holds the pipe name; retrying)");
        failureLogged = true;
      }
    } else {
      ::unlink(address.sun_path);
      listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::chmod(address.sun_path, 0666) == 0 && ::listen(listener, config_.maxInstances) == 0) {
        break;
      }
      log_.write("CreateNamedPipe failed: " + std::to_string(errno));
      failureLogged = true;
      if (listener >= 0) ::close(listener);
      listener = -1;
    }
    pollfd wait{platform_->wake[0], POLLIN, 0};
    ::poll(&wait, 1, static_cast<int>(config_.retryFirstInstance.count()));
  }
  if (listener < 0) return;
  if (failureLogged) log_.write("Pipe name free again; serving.");

  while (!stop_.load()) {
    {
      // At most maxInstances clients at once; the rest wait in the listen queue.
      std::unique_lock lock(connectionsMutex_);
      if (connections_ >= config_.maxInstances) {
        connectionsChanged_.wait_for(lock, config_.retryBusy);
        continue;
      }
    }
    pollfd fds[2] = {{listener, POLLIN, 0}, {platform_->wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[1].revents) continue;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    connectionStarted();
    try {
      std::thread([this, client] {
        SocketConnection c(client, platform_->wake[0], config_.idleTimeout);
        if (!isAllowedClient(client, config_.allowedClient)) {
          // One line, then the socket closes: the line stays readable, nothing is waited for.
          c.write(notAllowedReplyLine());
        } else {
          serveConnection(c, handler_, {config_.idleTimeout, config_.requestDeadline});
        }
        ::close(client);
        connectionEnded();
      }).detach();
    } catch (...) {
      ::close(client);
      connectionEnded();
    }
  }
  ::close(listener);
  ::unlink(address.sun_path);
  std::unique_lock lock(connectionsMutex_);
  connectionsChanged_.wait(lock, [this] { return connections_ == 0; });
}

std::filesystem::path ownProgramFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return ".";
  return self.parent_path();
}

}  // namespace lanternwick
