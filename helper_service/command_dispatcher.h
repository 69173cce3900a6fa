#pragma once

#include "helper_service/enabled_flag.h"
#include "helper_service/helper_log.h"
#include "helper_service/metric_manager.h"
#include "helper_service/pipe_connection.h"
#include "helper_service/qos_policy_manager.h"
#include "helper_service/traffic_recorder.h"

#include <string>
#include <string_view>

namespace lanternwick {

// The helper's line protocol: one flat JSON request in, one reply object out. Keeps no state
// between requests; runs on several connection threads at once.
class CommandDispatcher {
 public:
  CommandDispatcher(EnabledFlag& enabled, TrafficRecorder& recorder, QosPolicyManager& policies,
                    MetricManager& metrics, HelperLog& log)
      : enabled_(enabled), recorder_(recorder), policies_(policies), metrics_(metrics), log_(log) {}

  // Answers one request of a peer of the given standing. What a request may do is judged per
  // command: reading the helper's own state ("status", "metric_list", "qos_list") needs an
  // allowed user; everything that changes the machine or tells what other programs do needs
  // the program itself.
  std::string handleLine(std::string_view line, PeerStanding standing = PeerStanding::program);
  // The standing a command needs (unknown names need the program).
  static PeerStanding standingNeededFor(std::string_view cmd);

  static std::string okReply(std::string_view key, std::string_view valueJson);
  // A refusal: the sentence, and when given a stable "code" beside it that newer programs turn
  // into their own words (older ones read only "error").
  static std::string errorReply(std::string_view message, std::string_view code = {});
  static constexpr const char* kProtocolVersion = "1";

 private:
  std::string setEnabled(bool on);

  EnabledFlag& enabled_;
  TrafficRecorder& recorder_;
  QosPolicyManager& policies_;
  MetricManager& metrics_;
  HelperLog& log_;
};

}  // namespace lanternwick
