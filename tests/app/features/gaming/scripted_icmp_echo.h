#pragma once

#include "app/features/diagnostics/icmp_probe.h"

#include <deque>
#include <string>
#include <vector>

namespace lanternwick::test {

// Echoes answered in turn from a script; unavailable once the script runs out. Records each
// target asked for.
class ScriptedIcmpEcho final : public IcmpEcho {
 public:
  void then(IcmpResult result) { script_.push_back(result); }

  QCoro::Task<IcmpResult> probe(std::string target) override {
    targets.push_back(std::move(target));
    IcmpResult result{IcmpOutcome::unavailable, 0};
    if (!script_.empty()) {
      result = script_.front();
      script_.pop_front();
    }
    co_return result;
  }

  std::vector<std::string> targets;

 private:
  std::deque<IcmpResult> script_;
};

inline IcmpResult echoReply(double ms) {
  return {IcmpOutcome::success, ms};
}
inline IcmpResult echoLost() {
  return {IcmpOutcome::failed, 0};
}

}  // namespace lanternwick::test
