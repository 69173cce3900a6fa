#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lanternwick {

// A handler that answers a message twice, or lets go of the reply without answering, is a
// programming fault. The engine repairs it (the second answer is ignored; a dropped reply is
// answered with the not-implemented reply, so the caller is never left waiting) and reports it
// here: a warning, a count per fault, and an optional hook.
class ReplyMonitor {
 public:
  enum class Fault { AnsweredTwice, DroppedUnanswered };
  using Hook = std::function<void(Fault fault, const std::string& channel)>;

  static void report(Fault fault, const std::string& channel);
  static std::uint64_t count(Fault fault);
  // Replaces the hook and returns the previous one.
  static Hook setHook(Hook hook);
};

}  // namespace lanternwick
