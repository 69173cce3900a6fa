/*
 * Wires the helper's parts together and runs them from start to stop. HelperServices builds the
 * parts so that each finds those it refers to; run then cleans up, starts the recorder if the
 * switch is on, serves the pipe on a second thread and checks the lease on the calling one until
 * StopSignal fires.
 */
#include "helper_service/helper_host.h"

#include "helper_service/state_file.h"

#include <string>
#include <thread>

namespace lanternwick {

void StopSignal::signal() {
  std::lock_guard lock(mutex_);
  // Stays set, so a signal given before waitFor is called still counts.
  signalled_ = true;
  changed_.notify_all();
}

bool StopSignal::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return signalled_; });
}

// Members are built in the order the class declares them, whatever the order here. Moving `trace`
// below `recorder` there, for instance, would dereference a pointer not yet built.
HelperServices::HelperServices(HelperParts parts)
    : state(parts.state),
      log([state = parts.state] { return state.file("helper.log"); }, parts.logToStandardError),
      trace(parts.makeTrace(log)),
      enabled(parts.state.file("enabled.txt")),
      owned(parts.state.file("owned-policies.txt")),
      policies(owned, parts.powerShell, log, parts.ticks),
      metrics(parts.state.file("metrics.txt"), parts.interfaces, log),
      table(parts.images, parts.seconds),
      recorder(*trace, table, log),
      dispatcher(enabled, recorder, policies, metrics, log),
      server(
          parts.pipe,
          [this](std::string_view line, PeerStanding standing) {
            return dispatcher.handleLine(line, standing);
          },
          log) {
  std::string why;
  if (parts.state.path(&why).empty()) {
    log.write("The state folder " + why +
              ". Running without saved state: nothing is read from or written to it.");
  }
}

void HelperHost::run(HelperServices& s, StopSignal& stop, std::chrono::milliseconds tick) {
  // A helper killed between writing a state file and moving it into place left the new copy
  // behind under its temporary name; nothing reads those, so they only take space.
  if (const std::size_t removed = removeStaleStateTemporaries(s.state.path()); removed > 0) {
    s.log.write("Removed " + std::to_string(removed) +
                " temporary files left by an interrupted write.");
  }
  // Comes before the server thread starts, so it cannot sweep away a policy that a client sets in
  // this run.
  s.policies.removeAllOwned();
  if (s.enabled.read()) {
    if (!s.recorder.start()) s.log.write("Recorder did not start; traffic answers will be empty.");
  } else {
    s.log.write("Turned off in Lanternwick's settings; not recording.");
  }
  std::thread server([&s] { s.server.serve(); });
  while (!stop.waitFor(tick)) s.policies.checkLease();
  // The server ends first and is joined, so no request can restart the recorder or add a policy
  // after the final clean-up.
  s.server.requestStop();
  server.join();
  s.recorder.stop();
  s.policies.removeAllOwned();
  s.log.write("Stopped.");
}

}  // namespace lanternwick
