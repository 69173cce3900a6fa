/*
 * Ties a trace session to a traffic table: start() and stop() control the flow of events, and the
 * JSON methods read the result. Session, table and log are held by reference and must outlive the
 * recorder.
 */
#pragma once

#include "helper_service/helper_log.h"
#include "helper_service/trace_session.h"
#include "helper_service/traffic_table.h"

#include <atomic>
#include <mutex>
#include <string>

namespace lanternwick {

// Records per-program traffic from kernel network events into its tables.
class TrafficRecorder {
 public:
  TrafficRecorder(TraceSession& session, TrafficTable& table, HelperLog& log)
      : session_(session), table_(table), log_(log) {}
  // The session's callbacks refer to the table and to running_, so the session is closed before
  // running_ goes.
  ~TrafficRecorder() { stop(); }

  bool start();
  void stop();
  bool running() const { return running_.load(); }

  std::string statusJson();
  std::string trafficJson(std::int32_t seconds) { return table_.trafficJson(seconds); }
  std::string endpointsJson(std::uint32_t pid, std::int32_t seconds) {
    return table_.endpointsJson(pid, seconds);
  }

 private:
  TraceSession& session_;
  TrafficTable& table_;
  HelperLog& log_;
  std::mutex control_;
  std::atomic<bool> running_{false};
  std::atomic<std::int64_t> startedAt_{0};
};

}  // namespace lanternwick
