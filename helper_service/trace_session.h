#pragma once

#include "helper_service/helper_log.h"
#include "helper_service/network_event.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace lanternwick {

// A real-time kernel network event session. The Win32 one is an event-trace session of the
// Microsoft-Windows-Kernel-Network provider with its consumer thread; Linux has none.
class TraceSession {
 public:
  using EventSink = std::function<void(const NetworkEventRecord&)>;
  using EndedSink = std::function<void()>;

  virtual ~TraceSession() = default;
  // Starts the session and its consumer; `onEvent` is called on the consumer thread for every
  // event, `onEnded` when the consumer ends (stopped from outside, failed, or by close()).
  // Releases whatever an earlier run left first. False when it could not start (logged).
  virtual bool open(EventSink onEvent, EndedSink onEnded) = 0;
  // Stops the session, closes the consumer and joins its thread. A second call does nothing.
  virtual void close() = 0;
  virtual std::uint64_t eventsLost() = 0;
};

// The platform's session (event tracing on Windows; on Linux a session that never starts).
std::unique_ptr<TraceSession> makeSystemTraceSession(HelperLog& log);

}  // namespace lanternwick
