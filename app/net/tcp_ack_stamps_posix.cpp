#include "app/net/tcp_ack_stamps.h"

#if defined(__linux__)
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lanternwick {

#if defined(__linux__)
namespace {

// Everything handed to the socket since the connection began, as bytes acknowledged plus bytes
// still queued (sent or not); none when the system does not say. Read until an acknowledgement
// arriving between the two reads cannot have moved bytes from one count to the other.
std::optional<std::uint64_t> writtenTotal(int socket) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    tcp_info before{};
    socklen_t length = sizeof(before);
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &before, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof(before.tcpi_bytes_acked)) {
      return std::nullopt;
    }
    int queued = 0;
    if (ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    tcp_info after{};
    length = sizeof(after);
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &after, &length) != 0) return std::nullopt;
    if (after.tcpi_bytes_acked == before.tcpi_bytes_acked) {
      return before.tcpi_bytes_acked + static_cast<std::uint64_t>(queued);
    }
  }
  return std::nullopt;
}

double toMs(const timespec& at) {
  return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
}

class LinuxTcpAckStamps final : public TcpAckStamps {
 public:
  LinuxTcpAckStamps(int socket, int wake, std::uint64_t base)
      : socket_(socket), wake_(wake), base_(base), markedUpTo_(base) {
    taker_ = std::thread([this] { takeAsTheyCome(); });
  }

  ~LinuxTcpAckStamps() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof(one));
    taker_.join();
    ::close(wake_);
    // Stamps still queued would keep waking the socket's pollers.
    const int off = 0;
    setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPING, &off, sizeof(off));
    take();
  }

  std::optional<std::uint32_t> markWritten() override {
    const auto total = writtenTotal(socket_);
    // Nothing new handed to the system since the last mark (a write still held in a buffer of
    // ours): a mark now would name the last write's stamps.
    if (!total || *total <= markedUpTo_) return std::nullopt;
    markedUpTo_ = *total;
    // The system keys a write by the offset of its last byte from where stamping began.
    return static_cast<std::uint32_t>(*total - base_ - 1);
  }

  std::optional<double> roundTripMs(std::uint32_t mark) override {
    take();
    const std::lock_guard<std::mutex> lock(mutex_);
    // A write merged into a later one's segment is stamped under the later key.
    const auto sent = sent_.lower_bound(mark);
    const auto acked = acked_.lower_bound(mark);
    if (sent == sent_.end() || acked == acked_.end()) return std::nullopt;
    const double span = acked->second - sent->second;
    if (span < 0) return std::nullopt;
    return span;
  }

 private:
  // Takes every stamp the system has queued on the socket.
  void take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (;;) {
      char control[512];
      msghdr message{};
      message.msg_control = control;
      message.msg_controllen = sizeof(control);
      if (recvmsg(socket_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::optional<double> at;
      const sock_extended_err* error = nullptr;
      for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPING) {
          scm_timestamping stamps{};
          std::memcpy(&stamps, CMSG_DATA(item), sizeof(stamps));
          at = toMs(stamps.ts[0]);
        } else if ((item->cmsg_level == SOL_IP && item->cmsg_type == IP_RECVERR) ||
                   (item->cmsg_level == SOL_IPV6 && item->cmsg_type == IPV6_RECVERR)) {
          error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(item));
        }
      }
      if (!at || !error || error->ee_origin != SO_EE_ORIGIN_TIMESTAMPING) continue;
      auto& into = error->ee_info == SCM_TSTAMP_ACK ? acked_ : sent_;
      if (error->ee_info != SCM_TSTAMP_ACK && error->ee_info != SCM_TSTAMP_SCHED) continue;
      // The first stamp of a key is when it first left; a resend does not move it.
      into.emplace(error->ee_data, *at);
      // A probe writes a few hundred times at most; keep the map bounded all the same.
      if (into.size() > kMostKept) into.erase(into.begin());
    }
  }

  // Queued stamps wake the socket's pollers, the Qt thread's among them, until they are taken.
  void takeAsTheyCome() {
    for (;;) {
      pollfd watched[2] = {{socket_, 0, 0}, {wake_, POLLIN, 0}};
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      if (watched[0].revents & (POLLHUP | POLLNVAL)) return;
      if (watched[0].revents & POLLERR) take();
    }
  }

  static constexpr std::size_t kMostKept = 1024;
  const int socket_;
  const int wake_;
  const std::uint64_t base_;
  std::uint64_t markedUpTo_;  // by the thread that marks
  std::mutex mutex_;
  std::map<std::uint32_t, double> sent_;   // under mutex_
  std::map<std::uint32_t, double> acked_;  // under mutex_
  std::thread taker_;
};

}  // namespace

std::unique_ptr<TcpAckStamps> TcpAckStamps::start(std::intptr_t socket) {
  const int fd = static_cast<int>(socket);
  if (fd < 0) return nullptr;
  // Keys count from the first unacknowledged byte; with nothing in flight that is the next one
  // written, the same place the written total stands now.
  int queued = -1;
  if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued != 0) return nullptr;
  const auto base = writtenTotal(fd);
  if (!base) return nullptr;
  const int flags = SOF_TIMESTAMPING_TX_SCHED | SOF_TIMESTAMPING_TX_ACK |
                    SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID |
                    SOF_TIMESTAMPING_OPT_TSONLY;
  if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof(flags)) != 0) return nullptr;
  const auto after = writtenTotal(fd);
  if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued != 0 || after != base) {
    const int off = 0;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &off, sizeof(off));
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    const int off = 0;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &off, sizeof(off));
    return nullptr;
  }
  return std::make_unique<LinuxTcpAckStamps>(fd, wake, *base);
}

#else

std::unique_ptr<TcpAckStamps> TcpAckStamps::start(std::intptr_t) {
  return nullptr;
}

#endif

}  // namespace lanternwick
