// Linux counterpart of the route and interface change notifications: a NETLINK_ROUTE socket in
// the link and route groups, read on the UI thread. Each link or route message is one change,
// as each notification is on Windows.
#include "host/platform/linux_sources.h"

#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <vector>

namespace lanternwick {
namespace {

// A watch is a socket, the Qt notifier on it and a generation number, replaced together. Each
// wake-up drains the socket, counts the link and route messages, then calls the callback that many
// times.
class NetlinkChangeNotifier final : public NetworkChangeNotifier {
 public:
  explicit NetlinkChangeNotifier(std::function<int()> openSocket)
      : openSocket_(std::move(openSocket)) {}

  ~NetlinkChangeNotifier() override { stop(); }

  bool start(std::function<void()> onChange) override {
    stop();
    socket_ = openSocket_ ? openSocket_() : -1;
    if (socket_ < 0) return false;
    onChange_ = std::move(onChange);
    notifier_ = new QSocketNotifier(socket_, QSocketNotifier::Read);
    // Captured by value, so a read can tell whether the watch it was started for is still the
    // current one.
    const std::uint64_t generation = ++generation_;
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                     [this, generation] { readChanges(generation); });
    return true;
  }

  void stop() override {
    // Ends the reporting loop of a readChanges call that may be further up the stack.
    ++generation_;
    if (notifier_ != nullptr) {
      // Possibly stopped from inside its own signal: let the event loop delete it.
      notifier_->setEnabled(false);
      notifier_->deleteLater();
      notifier_ = nullptr;
    }
    if (socket_ >= 0) {
      ::close(socket_);
      socket_ = -1;
    }
  }

 private:
  // Empties the socket before the first callback runs, because a callback may stop the watch and
  // so close the socket.
  void readChanges(std::uint64_t generation) {
    std::vector<char> buffer(64 * 1024);
    int changes = 0;
    for (;;) {
      sockaddr_storage sender{};
      socklen_t senderLength = sizeof(sender);
      // MSG_DONTWAIT makes the drain end with an error once the queue is empty, even when the
      // opener returned a blocking socket.
      const ssize_t length = ::recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
      if (length < 0) {
        if (errno == EINTR) continue;
        // The kernel dropped notices because we fell behind: report that something changed.
        if (errno == ENOBUFS) {
          ++changes;
          continue;
        }
        break;
      }
      if (length == 0) break;
      // Only the kernel speaks for the route table.
      if (sender.ss_family == AF_NETLINK &&
          reinterpret_cast<const sockaddr_nl*>(&sender)->nl_pid != 0) {
        continue;
      }
      changes += countChanges(buffer.data(), static_cast<std::size_t>(length));
    }
    // Checked before each call: if the first of three callbacks stops the watch, the other two are
    // dropped.
    for (int i = 0; i < changes && generation == generation_; ++i) {
      if (onChange_) onChange_();
    }
  }

  // One datagram can carry several messages back to back, so this walks them by their length
  // fields.
  static int countChanges(const char* data, std::size_t length) {
    int changes = 0;
    std::size_t offset = 0;
    while (length - offset >= sizeof(nlmsghdr)) {
      nlmsghdr header;
      std::memcpy(&header, data + offset, sizeof(header));
      // A length of zero would keep the walk in place for ever, and one beyond the remaining bytes
      // would lead past the data.
      if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset) break;
      switch (header.nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
          ++changes;
          break;
        default:
          break;
      }
      // Messages start on 4-byte boundaries: a length of 45 steps 48. The last one may lack its
      // padding, and stepping anyway would make length - offset wrap around.
      const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
      if (step > length - offset) break;
      offset += step;
    }
    return changes;
  }

  std::function<int()> openSocket_;
  std::function<void()> onChange_;
  int socket_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::uint64_t generation_ = 0;
};

}  // namespace

int openRouteNotificationSocket() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  // nl_pid stays zero, so the kernel assigns the socket its address.
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::unique_ptr<NetworkChangeNotifier> createNetworkChangeNotifier(
    std::function<int()> openSocket) {
  return std::make_unique<NetlinkChangeNotifier>(std::move(openSocket));
}

std::unique_ptr<NetworkChangeNotifier> createNetworkChangeNotifier() {
  return createNetworkChangeNotifier(&openRouteNotificationSocket);
}

}  // namespace lanternwick
