/*
 * Collects reply faults in the order they are reported, for tests to compare, and puts the earlier
 * hook back at the end, so nested recorders must end in reverse order.
 */
#pragma once

#include "engine/reply_monitor.h"

#include <string>
#include <utility>
#include <vector>

namespace lanternwick::test {

// Records the reply faults reported while it lives.
class ReplyFaultRecorder {
 public:
  ReplyFaultRecorder() {
    previous_ =
        ReplyMonitor::setHook([this](ReplyMonitor::Fault fault, const std::string& channel) {
          faults.emplace_back(fault, channel);
        });
  }
  ~ReplyFaultRecorder() { ReplyMonitor::setHook(std::move(previous_)); }
  // The installed hook captures this object's address, so it must stay in place.
  ReplyFaultRecorder(const ReplyFaultRecorder&) = delete;
  ReplyFaultRecorder& operator=(const ReplyFaultRecorder&) = delete;

  std::vector<std::pair<ReplyMonitor::Fault, std::string>> faults;

 private:
  ReplyMonitor::Hook previous_;
};

}  // namespace lanternwick::test
