#pragma once

#include "app/features/helper_client/game_endpoint.h"

#include "app/core/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lanternwick {

// The helper's "status" answer, as far as the application uses it.
struct HelperStatus {
  bool enabled = true;  // only a boolean false turns it off

  static HelperStatus fromJson(const nlohmann::ordered_json& status);
};

// One program and protocol of the "traffic" answer over a recent window.
struct ProgramTraffic {
  std::string name;
  EndpointProtocol protocol = EndpointProtocol::tcp;
  std::int64_t seconds = 0;
  std::int64_t upBytes = 0;
  std::int64_t downBytes = 0;
  std::int64_t upPackets = 0;
  std::vector<std::int64_t> upPerSecond;
  std::vector<std::int64_t> remotePorts;

  // `seconds` is the window length that applies to the entry.
  static ProgramTraffic fromJson(const nlohmann::ordered_json& entry, std::int64_t seconds);
};

// One remote endpoint of the "endpoints" answer.
struct HelperEndpoint {
  GameEndpoint endpoint;
  std::int64_t upPackets = 0;
  std::int64_t downPackets = 0;
};

// A number truncated toward zero; 0 for anything that is not a number.
std::int64_t _int(const nlohmann::ordered_json& value);
// Each element read as by _int; empty for anything that is not a list.
std::vector<std::int64_t> _ints(const nlohmann::ordered_json& value);

}  // namespace lanternwick
