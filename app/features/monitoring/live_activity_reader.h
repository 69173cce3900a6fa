#pragma once

#include "app/core/clock.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/traffic_control/process_lister.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lanternwick {

// One activity snapshot of a live incident: which likely busy programs ran, and the public
// remote endpoints each had open. A partial sample, never a measurement of who used the line.
class LiveActivityReader {
 public:
  // The public remote endpoints of one process in the endpoint enumerator's text form
  // ("TCP 104.18.32.7:443"); an empty list when it saw none.
  using EndpointsOf = std::function<QCoro::Task<std::vector<std::string>>(std::int64_t processId)>;

  static constexpr std::size_t kMaxApps = 6;
  static constexpr std::size_t kMaxEndpoints = 4;
  static constexpr std::size_t kMaxNameLength = 80;
  static constexpr const char* kNote =
      "Partial sample of running processes and visible public remote sockets. Empty sockets mean "
      "none observed or access unavailable, not zero traffic. Windows UDP remote peers are "
      "unavailable. No per-app bandwidth or causal attribution is measured.";

  // `lister` null: no process is listed; `endpoints` empty: no program shows endpoints.
  LiveActivityReader(WindowsProcessLister* lister, EndpointsOf endpoints, const Clock& clock);

  // {"capturedAt", "completedAt", "apps": [{"name", "endpoints"}], "note"}. Fails when the
  // listing fails (the caller then keeps the incident as it was).
  QCoro::Task<Json> capture();

  // Programs that usually move the most data first (calls, sync, stores, browsers), one per
  // lower-cased name, at most six.
  static std::vector<RunningProcess> pick(std::vector<RunningProcess> processes);

 private:
  WindowsProcessLister* lister_;
  EndpointsOf endpoints_;
  const Clock& clock_;
};

}  // namespace lanternwick
