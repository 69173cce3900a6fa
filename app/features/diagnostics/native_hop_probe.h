#pragma once

#include "app/features/diagnostics/hop_reply.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

// One ICMP echo with a chosen time-to-live, straight through the system's ICMP interface.
// Probes never throw: every failure is a reply of kind failed with its reason.
class NativeHopProbe {
 public:
  virtual ~NativeHopProbe() = default;
  // Recorded with path-monitor runs and ECN checks.
  virtual std::string backendName() const = 0;
  // Whether this probe can send at all on this machine.
  virtual QCoro::Task<bool> available() = 0;
  // `target` is a dotted IPv4 literal; names are never resolved here.
  virtual QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds timeout,
                                      int ttl) = 0;
  // What the user could change so that an unavailable probe can send; empty when nothing.
  virtual std::string unavailableReason() const { return {}; }
};

// A probe that can also put a TOS byte (ECN and DSCP marking) into the echo's IP header.
class TosHopProbe : public NativeHopProbe {
 public:
  using NativeHopProbe::probe;
  virtual QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds timeout,
                                      int ttl, std::optional<int> tos) = 0;
};

}  // namespace lanternwick
