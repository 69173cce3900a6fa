/*
 * Carries out the limiter's policies on Linux by running the tc command, and measures traffic from
 * the device's byte counter. Each sample() adds one difference to a short history, which traffic()
 * reports as one program's upload. setPolicy() records every policy; the first whole-machine limit
 * builds the qdisc tree, later ones replace just the tbf inside it. A non-empty throttleName_
 * marks the tree as standing, and while it does, changes to other policies lay the exemption
 * filters again.
 */
#include "tools/upload_limiter_bed/tc_traffic_port.h"

#include <QProcess>
#include <QStringList>

#include <fstream>

namespace lanternwick {

TcTrafficPort::TcTrafficPort(std::string device) : device_(std::move(device)) {
  // Takes the baseline, so the first sample counts only bytes sent since construction.
  lastCounter_ = txBytes();
}

TcTrafficPort::~TcTrafficPort() {
  if (!throttleName_.empty()) tc({"qdisc", "del", "dev", device_, "root"});
}

std::int64_t TcTrafficPort::txBytes() const {
  std::ifstream in("/sys/class/net/" + device_ + "/statistics/tx_bytes");
  // Stays 0 when the counter cannot be opened or read.
  std::int64_t value = 0;
  in >> value;
  return value;
}

void TcTrafficPort::sample() {
  const auto now = txBytes();
  // The counter is a running total, so the entry is the difference: 5,000,000 then 7,500,000
  // stores 2,500,000.
  perSecond_.push_back(lastCounter_ < 0 ? 0 : now - lastCounter_);
  lastCounter_ = now;
  // Ten entries at most, which also bounds what traffic() can sum.
  if (perSecond_.size() > 10) perSecond_.pop_front();
}

bool TcTrafficPort::tc(const std::vector<std::string>& arguments) {
  QStringList args;
  for (const auto& a : arguments) args << QString::fromStdString(a);
  // Blocks until tc exits; failing to start, crashing or a non-zero exit code all give false.
  return QProcess::execute(QStringLiteral("tc"), args) == 0;
}

QCoro::Task<std::optional<HelperStatus>> TcTrafficPort::status() {
  co_return HelperStatus{true};
}

QCoro::Task<bool> TcTrafficPort::renewLease() {
  co_return true;
}

QCoro::Task<std::optional<std::vector<ProgramTraffic>>> TcTrafficPort::traffic(int seconds) {
  ProgramTraffic t;
  t.name = "upload.exe";
  t.protocol = EndpointProtocol::tcp;
  // Asked for 5 seconds with 3 recorded, n is 3 and the loop runs over entries 0 to 2, oldest
  // first.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(seconds), perSecond_.size());
  t.seconds = seconds;
  for (std::size_t i = perSecond_.size() - n; i < perSecond_.size(); ++i) {
    t.upBytes += perSecond_[i];
    t.upPerSecond.push_back(perSecond_[i]);
  }
  // Estimated from the bytes, not counted: 1,448,000 sent gives 1000 packets and 36,200 bytes
  // down.
  t.upPackets = t.upBytes / 1448;
  t.downBytes = t.upBytes / 40;  // acknowledgements
  co_return std::vector<ProgramTraffic>{t};
}

// The throttle is an htb root that only sorts: class 1:1 for the exempt ports goes straight out,
// class 1:2 (everything else) through the tbf that does the limiting.
QCoro::Task<std::optional<HelperFailure>> TcTrafficPort::setPolicy(HelperPolicyRequest p) {
  // Recorded before the tc work because applyExemptions() reads this map; the same name replaces
  // the earlier policy.
  policies_[p.name] = p;
  if (!p.executable && p.uploadBitsPerSecond) {
    // The whole-machine throttle: a token bucket with a short queue of its own.
    const std::string rate = std::to_string(*p.uploadBitsPerSecond) + "bit";
    // Read before throttleName_ is set below, as it is needed again after that.
    const bool fresh = throttleName_.empty();
    if (fresh &&
        !(tc({"qdisc", "replace", "dev", device_, "root", "handle", "1:", "htb", "default", "2"}) &&
          tc({"class", "add", "dev", device_, "parent", "1:", "classid", "1:1", "htb", "rate",
              "10gbit", "quantum", "1514"}) &&
          tc({"class", "add", "dev", device_, "parent", "1:", "classid", "1:2", "htb", "rate",
              "10gbit", "quantum", "1514"}))) {
      co_return HelperFailure{"windows_refused", "tc refused the throttle."};
    }
    // Replacing only this child changes the rate while the classes and filters above it stay.
    if (!tc({"qdisc", "replace", "dev", device_, "parent", "1:2", "handle", "20:", "tbf", "rate",
             rate, "burst", "16kb", "latency", "20ms"})) {
      co_return HelperFailure{"windows_refused", "tc refused the throttle."};
    }
    throttleName_ = p.name;
    // Exemptions recorded before the throttle had no tree to attach to until now.
    if (fresh) applyExemptions();
  } else if (!throttleName_.empty()) {
    applyExemptions();
  }
  co_return std::nullopt;
}

void TcTrafficPort::applyExemptions() {
  // Clears every filter so that dropped exemptions do not linger. The result is ignored, as there
  // may be none yet.
  tc({"filter", "del", "dev", device_, "parent", "1:"});
  for (const auto& [name, p] : policies_) {
    // Linux matches no program here: only an exemption narrowed to a protocol and ports (the
    // program's own probe) can be carried out.
    if (!p.executable || p.uploadBitsPerSecond || !p.dstPortStart || p.protocol == "Both") continue;
    const std::string protocol = p.protocol == "UDP" ? "17" : "6";
    // Each filter matches one exact port, so 53 to 55 takes three; without an end port there is
    // one.
    for (int port = *p.dstPortStart; port <= p.dstPortEnd.value_or(*p.dstPortStart); ++port) {
      tc({"filter", "add",      "dev", device_,    "parent",
          "1:",     "protocol", "ip",  "prio",     "1",
          "u32",    "match",    "ip",  "protocol", protocol,
          "0xff",   "match",    "ip",  "dport",    std::to_string(port),
          "0xffff", "flowid",   "1:1"});
    }
  }
}

QCoro::Task<std::optional<HelperFailure>> TcTrafficPort::removePolicy(std::string name) {
  const bool throttle = name == throttleName_;
  policies_.erase(name);
  if (throttle) {
    // Deleting the root takes its classes, tbf and filters along.
    tc({"qdisc", "del", "dev", device_, "root"});
    throttleName_.clear();
  } else if (!throttleName_.empty()) {
    applyExemptions();
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> TcTrafficPort::listPolicies() {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& [name, p] : policies_) out.push_back({{"name", name}});
  co_return out;
}

}  // namespace lanternwick
