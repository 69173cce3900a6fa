#pragma once

#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What else on this Windows computer was using or shaping the connection: Delivery Optimization
// (Windows Update and Store downloads), the user's BITS jobs, the metered flag and how many of
// the configured DNS servers offer DNS over HTTPS. Only counts and settings, no names.
struct WindowsTransferActivity {
  DateTime at;
  bool available = false;  // the script ran and printed a JSON object
  bool deliveryOptimizationRead = false;
  int doDownloading = 0;
  int doForegroundDownloading = 0;
  std::optional<double> doDownlinkUsageMbps;
  std::optional<double> doUplinkUsageMbps;
  bool bitsRead = false;
  int bitsTransferring = 0;
  std::optional<bool> metered;
  std::optional<int> dnsServerCount;
  std::optional<int> dohCapableServerCount;
  std::optional<DateTime> afterTestAt;  // the test after which this was read

  static WindowsTransferActivity unread(DateTime at);
  WindowsTransferActivity copyWith(DateTime testAt) const;
  // Field names as keys; optional fields that are none are left out.
  Json toJson() const;

  friend bool operator==(const WindowsTransferActivity&, const WindowsTransferActivity&) = default;
};

// Reads the script's output: anything before the first "{" (PowerShell warnings) is skipped; no
// JSON object gives an unread activity.
WindowsTransferActivity parseWindowsTransferActivity(const std::string& text, DateTime at);

// Plain-English lines for the AI doctor; empty for no or an unread activity. A read tied to the
// newest test (same timestamp) says so.
std::vector<std::string> windowsTransferAiEvidenceLines(
    const std::optional<WindowsTransferActivity>& activity,
    const std::optional<DateTime>& newestTestAt);

// The PowerShell script that prints the activity as one compressed JSON object. Each of its five
// steps fails alone (its key becomes null).
const std::string& windowsTransferActivityScript();

// Runs the script hidden and non-interactive (15 s). Never fails: any failure gives an unread
// activity stamped now.
class WindowsTransferActivityReader {
 public:
  WindowsTransferActivityReader(DesktopCommandRunner& runner, const Clock& clock)
      : runner_(runner), clock_(clock) {}
  virtual ~WindowsTransferActivityReader() = default;

  virtual QCoro::Task<WindowsTransferActivity> read();

 private:
  DesktopCommandRunner& runner_;
  const Clock& clock_;
};

// Cuts an evidence line to 360 characters ("..." after the first 357), never inside a character.
std::string capEvidenceLine(const std::string& line);

}  // namespace lanternwick
