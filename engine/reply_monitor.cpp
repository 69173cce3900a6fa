/*
 * Records reply faults: report() raises the fault's counter, logs a warning and then calls the
 * hook, if one is set.
 */
#include "engine/reply_monitor.h"

#include <QtGlobal>

#include <atomic>

namespace lanternwick {

namespace {

// Atomic, so count() can be read from any thread, unlike the hook.
std::atomic<std::uint64_t> answeredTwice{0};
std::atomic<std::uint64_t> droppedUnanswered{0};

// Replies are answered on the UI thread; the hook is only touched there.
ReplyMonitor::Hook& hook() {
  static ReplyMonitor::Hook instance;
  return instance;
}

}  // namespace

void ReplyMonitor::report(Fault fault, const std::string& channel) {
  if (fault == Fault::AnsweredTwice) {
    ++answeredTwice;
    qWarning("Reply on channel \"%s\" was answered twice; the second answer was ignored",
             channel.c_str());
  } else {
    ++droppedUnanswered;
    qWarning("Reply on channel \"%s\" was dropped without an answer; answered as not implemented",
             channel.c_str());
  }
  // Calls a copy, so that a hook may replace itself through setHook() without destroying the
  // function that is running.
  if (const Hook current = hook()) current(fault, channel);
}

std::uint64_t ReplyMonitor::count(Fault fault) {
  return fault == Fault::AnsweredTwice ? answeredTwice.load() : droppedUnanswered.load();
}

ReplyMonitor::Hook ReplyMonitor::setHook(Hook replacement) {
  // The moved-from hook is unspecified until the next assignment; an empty replacement switches it
  // off.
  Hook previous = std::move(hook());
  hook() = std::move(replacement);
  return previous;
}

}  // namespace lanternwick
