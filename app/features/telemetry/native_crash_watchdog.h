#pragma once

#include "app/core/clock.h"
#include "app/core/store_file.h"
#include "app/features/telemetry/unclean_shutdown.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// Notices afterwards that the previous run ended without shutting down. While the application
// runs it keeps the liveness marker "session-liveness.json" (replaced atomically by a heartbeat,
// never written through a link); an orderly end deletes it. A marker found at the next start is
// read, matched against the Windows Application event log, deleted, and handed to start-up as an
// UncleanShutdown. A damaged marker (earlier versions wrote it in place, so a crash could cut it)
// is kept aside, and what can still be read of it is reported.
// Never fails towards its callers: every file, naming and command failure is swallowed.
class NativeCrashWatchdog {
 public:
  static constexpr const char* kMarkerFileName = "session-liveness.json";
  static constexpr std::chrono::seconds kHeartbeatInterval{300};
  static constexpr std::chrono::seconds kFaultLookupTimeout{10};

  // Names the marker's full path to the main program ("setLivenessMarker" on
  // "lanternwick/lifecycle"), so that it deletes the marker on its own orderly close.
  using MarkerNamer = std::function<QCoro::Task<void>(std::string markerPath)>;
  // What the system recorded about the previous run's end, given its last heartbeat.
  using FaultLookup = std::function<QCoro::Task<WindowsFaultDetail>(DateTime heartbeatAt)>;

  // `lookup` none: the Windows Application event log read through `runner`
  // (`eventLogFaultLookup`); the process passes its system's own (`systemFaultLookup`).
  NativeCrashWatchdog(std::filesystem::path appSupportDirectory, DesktopCommandRunner& runner,
                      MarkerNamer nameMarker, const Clock& clock = SystemClock::instance(),
                      FaultLookup lookup = {}, FileOps& fileOps = platformFileOps());

  // Reads and removes the previous run's marker: none when there was none, or when not even its
  // start time can be read.
  // Called once at start, before begin().
  QCoro::Task<std::optional<UncleanShutdown>> takePreviousCrash();

  // Starts (or restarts) this run's marker with the activity "starting" and names it to the
  // main program without waiting for the answer. Each marker write is in place when the call
  // returns, so an unclean end from then on is seen at the next start; it is flushed to the device
  // on a worker, not waited for on the caller's (the UI) thread.
  QCoro::Task<void> begin();
  // Rewrites the marker with the activity "running"; writes nothing after end().
  QCoro::Task<void> heartbeat();
  // Before every planned exit: stops the marker writes and deletes the marker.
  QCoro::Task<void> end();

  // One heartbeat now, then one every kHeartbeatInterval until stopHeartbeat().
  void startHeartbeat();
  void stopHeartbeat();
  bool heartbeatRunning() const { return heartbeatTimer_.isActive(); }

  const std::filesystem::path& markerPath() const { return marker_.path(); }
  const std::string& activity() const { return activity_; }
  bool ended() const { return ended_; }

 private:
  void writeMarker();

  StoreFile marker_;
  DesktopCommandRunner& runner_;
  MarkerNamer nameMarker_;
  const Clock& clock_;
  FaultLookup lookup_;
  std::string activity_ = "starting";
  bool ended_ = false;
  std::optional<std::chrono::system_clock::time_point> sessionStart_;
  QTimer heartbeatTimer_;
};

// The fault lookup's answer read from the event message: "matched" with the faulting module
// and/or the exception code, "unparsed" when neither is there, "no_event" for an empty answer.
WindowsFaultDetail parseWindowsFaultMessage(const std::string& output);

// The Windows lookup: the first "Application Error" event that names the program, from two
// minutes before the last heartbeat on, read through PowerShell.
QCoro::Task<WindowsFaultDetail> eventLogFaultLookup(DesktopCommandRunner& runner,
                                                    DateTime heartbeatAt);

// This system's lookup (native_fault_lookup_<system>.cpp). A system without an event log to
// search has nothing to look up: its lookup ends "failed" at once and runs nothing, so that an
// unclean end is offered as one ("no_event", which keeps an end from being offered, means the
// log was searched and held nothing).
NativeCrashWatchdog::FaultLookup systemFaultLookup(DesktopCommandRunner& runner);

}  // namespace lanternwick
