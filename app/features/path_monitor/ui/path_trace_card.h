#pragma once

#include "app/core/date_time.h"
#include "app/features/path_monitor/path_finding.h"
#include "app/features/path_monitor/path_monitor_view_model.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

class AppLocalizations;

// How long a run lasted in the catalogue's language: "59s", "1m 00s", "3h 04m" in English.
std::string pathDuration(const AppLocalizations& strings, std::chrono::seconds duration);

// The Investigate status sentence for the active run (or none).
std::string investigateStatusSentence(const AppLocalizations& strings, const PathRun* run,
                                      DateTime now);

// The state of the monitor as the section's status line shows it.
struct PathStatusLine {
  std::string sentence;
  bool busy = false;     // the chip and Stop replace the Trace path button
  bool tracing = false;  // finding the route of the running run
  std::string runningText;
  bool supported = true;
  // Why the last Trace path started nothing; empty when it did.
  std::string startError{};
};
PathStatusLine pathStatusLine(const AppLocalizations& strings, const PathMonitorViewModel& model,
                              DateTime now);

// The verdict's heading and body for a run.
struct PathVerdictText {
  std::string heading;
  std::string body;
  bool hasFinding = false;
};
PathVerdictText pathVerdictText(const AppLocalizations& strings,
                                const std::optional<PathFinding>& finding);

struct PathTraceCardInputs {
  std::shared_ptr<const PathRun> run;  // the active run, or none
  bool tracing = false;
  bool compact = false;
  bool supported = true;
  // The last start could not send: the empty card says what the system must allow.
  bool needsIcmpSockets = false;
  std::optional<DateTime> lastReportedAt;
  DateTime now;
  std::function<void()> trace;    // starts the monitor on the section's target
  std::function<void()> goToFix;  // opens Fix at its Boost panel
};

// "Where does latency first rise?": the card of the active run.
QWidget* buildPathTraceCard(const AppLocalizations& strings, PathTraceCardInputs inputs);

// "Earlier runs": the newest five finished runs; none when there are none. A row opens its run
// through `open` (the rows are plain text without one).
QWidget* buildPathHistoryPanel(const AppLocalizations& strings,
                               const std::vector<std::shared_ptr<const PathRun>>& history,
                               std::function<void(std::shared_ptr<const PathRun>)> open = {});

}  // namespace lanternwick
