#include "helper_service/pipe_server.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The process that connected, as the kernel saw it at connect (SO_PEERPIDFD, Linux 6.5 and
// later): a descriptor that keeps naming that process, never a later one under the same id.
#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;
#endif

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// The start time of `pid` (field 22 of its stat, in clock ticks since boot); none when it
// cannot be read. Together with the id it names one process: an id used again is a new start.
std::optional<unsigned long long> processStartTime(pid_t pid) {
  const OwnedFd fd(::open(procPath(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  char buffer[2048];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  const std::string_view stat(buffer, static_cast<std::size_t>(n));
  // The name in parentheses may hold anything, spaces and parentheses too: count from the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    const std::size_t end = std::min(stat.find(' ', at), stat.size());
    if (field == 22) {
      unsigned long long value = 0;
      const auto [ptr, ec] = std::from_chars(stat.data() + at, stat.data() + end, value);
      if (ec != std::errc() || ptr != stat.data() + end) return std::nullopt;
      return value;
    }
    at = end;
  }
  return std::nullopt;
}

// Whether the environment `pid` was started with asks the loader to bring in code of its own
// (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH). An environment the helper may not read counts as
// clean: the identity and image checks still hold.
bool startedWithInjectedCode(pid_t pid) {
  const OwnedFd fd(::open(procPath(pid, "environ").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  static constexpr std::string_view kLoaderVariables[] = {"LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="};
  std::string entry;  // the start of the entry being read; enough to know its name
  bool atStart = true;
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (block[i] == '\0') {
        entry.clear();
        atStart = true;
        continue;
      }
      if (!atStart) continue;
      entry.push_back(block[i]);
      for (const std::string_view name : kLoaderVariables) {
        if (entry == name) return true;
      }
      if (entry.size() >= 16) atStart = false;
    }
  }
  return false;
}

bool sameFile(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The Linux counterpart of the client check. The peer is who the kernel recorded at connect
// (SO_PEERCRED), not whoever holds the socket now: its user must be root, the helper's own
// user or one configured; its process must still be the one that connected (the same start
// time before and after the reads, and its descriptor from connect still live); its program
// must be the allowed one by path and by file (not replaced since it started), started
// without loader variables that bring in other code.
bool isAllowedClient(int fd, const PipeServerConfig& config, pid_t& pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return false;
  pid = cred.pid;
  const bool userAllowed = cred.uid == 0 || cred.uid == ::geteuid() ||
                           std::find(config.allowedUids.begin(), config.allowedUids.end(),
                                     static_cast<unsigned>(cred.uid)) != config.allowedUids.end();
  if (!userAllowed) return false;
  int peerFd = -1;
  socklen_t peerFdLen = sizeof peerFd;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &peerFd, &peerFdLen) != 0) peerFd = -1;
  const OwnedFd process(peerFd);
  const auto startedBefore = processStartTime(cred.pid);
  if (!startedBefore) return false;
  const std::string exe = procPath(cred.pid, "exe");
  char image[PATH_MAX];
  const ssize_t n = ::readlink(exe.c_str(), image, sizeof image - 1);
  if (n <= 0 || std::string(image, static_cast<std::size_t>(n)) != config.allowedClient.string()) return false;
  if (!sameFile(exe.c_str(), config.allowedClient.c_str())) return false;
  if (startedWithInjectedCode(cred.pid)) return false;
  if (processStartTime(cred.pid) != startedBefore) return false;
  // Still alive, so the id has not passed to another process since the reads (a process the
  // helper may not signal is alive too).
  if (process.get() >= 0 && ::syscall(SYS_pidfd_send_signal, process.get(), 0, nullptr, 0) != 0 &&
      errno == ESRCH)
    return false;
  return true;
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
          ::chmod(address.sun_path, 0666) == 0 && ::listen(listener, SOMAXCONN) == 0) {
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

  ConnectionSlots slots(config_.maxInstances, config_.maxPerClient, config_.giveWayAfter, config_.now);
  const auto roomWait =
      std::min(config_.retryBusy, std::max(config_.giveWayAfter / 4, std::chrono::milliseconds(5)));
  while (!stop_.load()) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {platform_->wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[1].revents) continue;
    // A client is waiting. At most maxInstances are served at once, the last slot kept for
    // whoever comes next; the rest wait in the listen queue.
    if (!slots.roomForNext()) {
      slots.waitForRoom(roomWait);
      continue;
    }
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Checked here, before a thread or a slot is spent on it. The refusal goes into the new
    // socket's empty buffer without waiting; the line stays readable after the close.
    pid_t pid = 0;
    if (!isAllowedClient(client, config_, pid)) {
      const std::string line = notAllowedReplyLine();
      [[maybe_unused]] auto n = ::send(client, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(client);
      continue;
    }
    auto slot = slots.join(static_cast<std::uint64_t>(pid), [client] { ::shutdown(client, SHUT_RDWR); });
    if (!slot) {
      const std::string line = tooManyConnectionsReplyLine();
      [[maybe_unused]] auto n = ::send(client, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(client);
      continue;
    }
    connectionStarted();
    try {
      std::thread([this, client, slot, &slots] {
        SocketConnection c(client, platform_->wake[0], config_.idleTimeout);
        serveConnection(c, handler_, connectionLimitsOf(config_), &slot->progress);
        slots.leave(slot);
        ::close(client);
        connectionEnded();
      }).detach();
    } catch (...) {
      slots.leave(slot);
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
