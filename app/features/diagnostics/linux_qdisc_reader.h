#pragma once

#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

enum class QdiscClass { aqm, fairQueue, fifo, none, container, unknown };

QdiscClass classifyQdisc(std::string_view kind);

enum class QdiscReadFailure {
  none,         // the read succeeded
  unavailable,  // tc is not installed
  failed,       // tc ran but failed or timed out
  unparseable,  // its output was not the expected JSON list
};

struct CakeTin {
  std::optional<std::int64_t> peakDelayUs;
  friend bool operator==(const CakeTin&, const CakeTin&) = default;
};

// One queueing discipline as tc reports it, with its counters since it was created.
struct QdiscEntry {
  std::string kind;
  std::string interface;
  bool root = false;
  std::int64_t drops = 0;
  std::int64_t ecnMarks = 0;
  std::int64_t backlogBytes = 0;
  std::optional<std::int64_t> bandwidthBitsPerSecond;  // CAKE's shaped rate
  std::vector<CakeTin> tins;                           // CAKE only

  friend bool operator==(const QdiscEntry&, const QdiscEntry&) = default;
};

struct QdiscSnapshot {
  DateTime at;
  QdiscReadFailure failure = QdiscReadFailure::none;
  std::vector<QdiscEntry> entries;
  std::optional<std::string> preferredInterface;  // the default route's interface

  friend bool operator==(const QdiscSnapshot&, const QdiscSnapshot&) = default;
};

// The entries of "tc -s -j qdisc show"; none when the text is not a JSON list.
std::optional<std::vector<QdiscEntry>> parseTcQdiscJson(const std::string& text);
// The interface of the first default route of "ip -j -4 route show default".
std::optional<std::string> parseDefaultRouteInterface(const std::string& text);

// At most one line for the AI doctor about the default-route interface's egress queue; empty
// for a missing or unusable snapshot.
std::vector<std::string> qdiscAiEvidenceLines(const std::optional<QdiscSnapshot>& snapshot);

// Reads this computer's queueing disciplines with tc (no root needed) and the default route's
// interface with ip. Never fails: a failure is recorded in the snapshot.
class LinuxQdiscReader {
 public:
  LinuxQdiscReader(DesktopCommandRunner& runner, const Clock& clock)
      : runner_(runner), clock_(clock) {}
  virtual ~LinuxQdiscReader() = default;

  virtual QCoro::Task<QdiscSnapshot> read();

 private:
  DesktopCommandRunner& runner_;
  const Clock& clock_;
};

}  // namespace lanternwick
