#pragma once

#include "helper_service/command_dispatcher.h"
#include "helper_service/enabled_flag.h"
#include "helper_service/helper_log.h"
#include "helper_service/interface_table.h"
#include "helper_service/metric_manager.h"
#include "helper_service/owned_policy_list.h"
#include "helper_service/pipe_server.h"
#include "helper_service/powershell_runner.h"
#include "helper_service/qos_policy_manager.h"
#include "helper_service/state_directory.h"
#include "helper_service/trace_session.h"
#include "helper_service/traffic_recorder.h"
#include "helper_service/traffic_table.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace lanternwick {

// The stop event of the run loop: signalled by the service or console control handler.
class StopSignal {
 public:
  void signal();
  // True when signalled (now or within `timeout`).
  bool waitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

// Everything the service runs, wired together. The platform pieces come from outside so that
// tests give their own.
struct HelperParts {
  StateDirectory state;
  PowerShellRunner& powerShell;
  InterfaceTable& interfaces;
  std::function<std::unique_ptr<TraceSession>(HelperLog&)> makeTrace;
  TrafficTable::ImageLookup images;
  TrafficTable::SecondsClock seconds;
  QosPolicyManager::TickClock ticks;
  PipeServerConfig pipe;
  bool logToStandardError = true;
};

class HelperServices {
 public:
  explicit HelperServices(HelperParts parts);

  StateDirectory state;
  HelperLog log;
  std::unique_ptr<TraceSession> trace;
  EnabledFlag enabled;
  OwnedPolicyList owned;
  QosPolicyManager policies;
  MetricManager metrics;
  TrafficTable table;
  TrafficRecorder recorder;
  CommandDispatcher dispatcher;
  PipeServer server;
};

struct HelperHost {
  // The run loop: clean-up (temporaries of interrupted writes, then policies), recorder, pipe
  // server, the 2-second lease tick, and the stop order.
  static void run(HelperServices& services, StopSignal& stop,
                  std::chrono::milliseconds tick = std::chrono::milliseconds(2000));
};

// Seconds since 1601-01-01 UTC, the unit of event time stamps.
std::int64_t windowsEpochSeconds();
// The process's full image path, UTF-8; empty when it cannot be read.
std::string imagePathForProcess(std::uint32_t processId);
// Milliseconds on a monotonic clock.
std::uint64_t monotonicTicks();

}  // namespace lanternwick
