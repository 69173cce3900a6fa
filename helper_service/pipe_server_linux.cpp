// The Linux half of the pipe server: a local socket, and the peer judged by what the kernel
// tells of it.
#include "helper_service/pipe_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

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

// The process that connected, as the kernel saw it at connect (SO_PEERPIDFD, Linux 6.5 and
// later): a descriptor that keeps naming that process, never a later one under the same id.
#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;
#endif

class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string procPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// Up to `cap` bytes of a /proc file of `pid`; none when it cannot be read.
std::optional<std::string> readProcFile(pid_t pid, const char* leaf, std::size_t cap) {
  const OwnedFd fd(::open(procPath(pid, leaf).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char block[4096];
  while (text.size() < cap) {
    const ssize_t n = ::read(fd.get(), block, std::min(sizeof block, cap - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  return text;
}

// The start time of `pid` (field 22 of its stat, in clock ticks since boot); none when it
// cannot be read. Together with the id it names one process: an id used again is a new start.
std::optional<unsigned long long> processStartTime(pid_t pid) {
  const auto text = readProcFile(pid, "stat", 2048);
  if (!text) return std::nullopt;
  const std::string_view stat(*text);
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
  static constexpr std::string_view kLoaderVariables[] = {
      "LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="};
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

// Whether a debugger is attached to `pid` (a tracer can make it do anything). Unreadable counts
// as traced.
bool beingTraced(pid_t pid) {
  const auto status = readProcFile(pid, "status", 16384);
  if (!status) return true;
  const std::size_t at = status->find("\nTracerPid:");
  if (at == std::string::npos) return true;
  std::size_t digit = at + 11;
  while (digit < status->size() && ((*status)[digit] == ' ' || (*status)[digit] == '\t')) ++digit;
  return digit >= status->size() || (*status)[digit] != '0';
}

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileIdOf(const char* path) {
  struct stat s;
  if (::stat(path, &s) != 0) return std::nullopt;
  return FileId{s.st_dev, s.st_ino};
}

bool userAllowed(uid_t uid, const PipeServerConfig& config) {
  return uid == 0 || uid == ::geteuid() ||
         std::find(config.allowedUids.begin(), config.allowedUids.end(),
                   static_cast<unsigned>(uid)) != config.allowedUids.end();
}

// One accepted socket and its peer. The peer is who the kernel recorded at connect
// (SO_PEERCRED), not whoever holds the socket now, and every block of bytes it receives carries
// the credentials of the process that sent it (SO_PASSCRED), so a request written by another
// process than the one that connected is known as such.
class SocketClient final : public AcceptedClient {
 public:
  SocketClient(int fd, int wake, const PipeServerConfig& config)
      : fd_(fd), wake_(wake), config_(config) {}
  ~SocketClient() override { ::close(fd_); }

  std::uint64_t peerId() const override { return static_cast<std::uint64_t>(pid_); }

  // The peer's user must be root, the helper's own user or one configured; its process must
  // still be the one that connected (the same start time before and after the reads, and its
  // descriptor from connect still live); its program must be the allowed one by path and by file
  // (not replaced since it started), started without loader variables that bring in other code
  // and not under a debugger.
  PeerStanding standingAtConnect() override {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
      return PeerStanding::refused;
    }
    pid_ = cred.pid;
    uid_ = cred.uid;
    if (!userAllowed(cred.uid, config_)) return PeerStanding::refused;
    int peerFd = -1;
    socklen_t peerFdLen = sizeof peerFd;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERPIDFD, &peerFd, &peerFdLen) != 0) peerFd = -1;
    process_ = std::make_unique<OwnedFd>(peerFd);
    started_ = processStartTime(pid_);
    if (!started_) return PeerStanding::refused;
    image_ = fileIdOf(procPath(pid_, "exe").c_str());
    const auto allowedFile = fileIdOf(config_.allowedClient.c_str());
    if (!image_ || image_ != allowedFile) return PeerStanding::refused;
    return stillTheProgram() ? PeerStanding::program : PeerStanding::refused;
  }

  // Judged again for every request: the bytes received since the connect all came from the
  // process that connected, and that process still runs the program it ran then, unchanged.
  PeerStanding standing() override {
    if (senders_ != PeerStanding::program) return senders_;
    return stillTheProgram() ? PeerStanding::program : PeerStanding::user;
  }

  ReadResult read(char* buffer, std::size_t size, std::chrono::milliseconds wait) override {
    const ReadStatus s = waitFor(POLLIN, wait);
    if (s != ReadStatus::data) return {s, 0};
    iovec io{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // One call returns the bytes of one writer only: the kernel does not join blocks whose
    // senders differ.
    const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
    if (n < 0) return {ReadStatus::failed, 0};
    if (n > 0) noteSender(message);
    return {n == 0 ? ReadStatus::closed : ReadStatus::data, static_cast<std::size_t>(n)};
  }

  bool write(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (waitFor(POLLOUT, config_.idleTimeout) != ReadStatus::data) return false;
      const ssize_t n =
          ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The line goes into the socket's buffer without waiting on the client; it stays readable
  // after the close.
  void refuse(const std::string& line) override {
    [[maybe_unused]] auto n = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void end() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  bool stillTheProgram() const {
    if (processStartTime(pid_) != started_) return false;
    const std::string exe = procPath(pid_, "exe");
    char image[PATH_MAX];
    const ssize_t n = ::readlink(exe.c_str(), image, sizeof image - 1);
    if (n <= 0 || std::string(image, static_cast<std::size_t>(n)) != config_.allowedClient.string())
      return false;
    if (fileIdOf(exe.c_str()) != image_ || fileIdOf(config_.allowedClient.c_str()) != image_)
      return false;
    if (startedWithInjectedCode(pid_) || beingTraced(pid_)) return false;
    if (processStartTime(pid_) != started_) return false;
    // Still alive, so the id has not passed to another process since the reads (a process the
    // helper may not signal is alive too).
    const int pidfd = process_ ? process_->get() : -1;
    if (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0 && errno == ESRCH)
      return false;
    return true;
  }

  // A block sent by another process than the one that connected lowers the standing for good:
  // another process of an allowed user may only read, anyone else is refused.
  void noteSender(msghdr& message) {
    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // Descriptors passed along are not wanted: close them.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int passed = -1;
          std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
          if (passed >= 0) ::close(passed);
        }
      }
    }
    if (sender && sender->pid == pid_ && sender->uid == uid_) return;
    const PeerStanding now = sender && sender->pid > 0 && userAllowed(sender->uid, config_)
                                 ? PeerStanding::user
                                 : PeerStanding::refused;
    senders_ = std::min(senders_, now);
  }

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

  const int fd_;
  const int wake_;
  const PipeServerConfig& config_;
  pid_t pid_ = 0;
  uid_t uid_ = 0;
  std::unique_ptr<OwnedFd> process_;
  std::optional<unsigned long long> started_;
  std::optional<FileId> image_;
  PeerStanding senders_ = PeerStanding::program;
};

// Whether a live server answers on the socket path.
bool someoneListens(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool live =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return live;
}

}  // namespace

PipeServer::PipeServer(PipeServerConfig config, LineHandler handler, HelperLog& log)
    : config_(std::move(config)),
      handler_(std::move(handler)),
      log_(log),
      platform_(std::make_unique<Platform>()) {}

PipeServer::~PipeServer() {
  requestStop();
}

void PipeServer::requestStop() {
  stop_.store(true);
  const char byte = 1;
  if (platform_->wake[1] >= 0) [[maybe_unused]]
    auto n = ::write(platform_->wake[1], &byte, 1);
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
  const int on = 1;
  while (!stop_.load()) {
    if (someoneListens(address)) {
      if (!failureLogged) {
        log_.write("CreateNamedPipe failed: 5 (another process holds the pipe name; retrying)");
        failureLogged = true;
      }
    } else {
      ::unlink(address.sun_path);
      listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Set on the listener, the sender's credentials come with every block from the connect on
      // (accepted sockets inherit it).
      if (listener >= 0 && ::setsockopt(listener, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
          ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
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

  ConnectionSlots slots(config_.maxInstances, config_.maxPerClient, config_.giveWayAfter,
                        config_.now);
  while (!stop_.load()) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {platform_->wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[1].revents) continue;
    // A client is waiting. At most maxInstances are served at once, the last slot kept for
    // whoever comes next; the rest wait in the listen queue.
    if (!slots.roomForNext()) {
      slots.waitForRoom(roomWait());
      continue;
    }
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Where the kernel did not pass the option on, the socket gets it before the first read.
    ::setsockopt(client, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    admit(std::make_shared<SocketClient>(client, platform_->wake[0], config_), slots);
  }
  ::close(listener);
  ::unlink(address.sun_path);
  waitForConnections();
}

std::filesystem::path ownProgramFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return ".";
  return self.parent_path();
}

}  // namespace lanternwick
