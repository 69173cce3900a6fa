/*
 * Answers one request line: it is parsed, the peer's standing is checked, then the on/off switch,
 * and the matching command runs against the recorder, the policies or the metrics. The order of
 * the checks is part of the behaviour, because a command placed above the general switch test also
 * works while the helper is off. Each path ends in okReply or errorReply, so refusals and results
 * share one outer shape.
 */
#include "helper_service/command_dispatcher.h"

#include "helper_service/flat_json_object.h"

namespace lanternwick {
namespace {

// Appended piece by piece: g++ 12 at -O3 warns falsely about a literal prepended to a string.
std::string jsonString(std::string_view text) {
  std::string out;
  out += '"';
  out += jsonEscape(text);
  out += '"';
  return out;
}

}  // namespace

// Both arguments go in unescaped: the caller passes a plain key and finished JSON.
// okReply("lease", "15") gives {"ok":true,"version":"1","lease":15}, while a text value has to go
// through jsonString first.
std::string CommandDispatcher::okReply(std::string_view key, std::string_view valueJson) {
  std::string out = "{\"ok\":true,\"version\":\"";
  out += kProtocolVersion;
  out += "\",\"";
  out += key;
  out += "\":";
  out += valueJson;
  out += "}";
  return out;
}

// Escapes both texts itself, so callers pass them raw. An empty code leaves the member out instead
// of sending an empty one.
std::string CommandDispatcher::errorReply(std::string_view message, std::string_view code) {
  std::string out = "{\"ok\":false,\"error\":\"" + jsonEscape(message) + "\"";
  if (!code.empty()) {
    out += ",\"code\":\"";
    out += jsonEscape(code);
    out += '"';
  }
  out += '}';
  return out;
}

std::string CommandDispatcher::setEnabled(bool on) {
  // The switch is read from its file for every request: a value that did not reach the file
  // would not hold, so it is not reported as done.
  if (!enabled_.write(on)) {
    // Returns before the recorder, policies or metrics are touched, so the helper goes on in the
    // state it had.
    log_.write("Could not save the on/off switch.");
    return errorReply("Could not save the setting, so nothing was changed.", "not_saved");
  }
  log_.write(on ? "Turned on." : "Turned off.");
  if (on) {
    recorder_.start();
  } else {
    recorder_.stop();
    policies_.removeAllOwned();
    metrics_.restore();  // a refusal does not change this reply
  }
  return okReply("enabled", on ? "true" : "false");
}

// A command added to handleLine needs the program until it is named here, so a forgotten entry
// makes it stricter, not looser.
PeerStanding CommandDispatcher::standingNeededFor(std::string_view cmd) {
  if (cmd == "status" || cmd == "metric_list" || cmd == "qos_list") return PeerStanding::user;
  return PeerStanding::program;
}

std::string CommandDispatcher::handleLine(std::string_view line, PeerStanding standing) {
  FlatJsonObject request;
  if (!request.parse(line)) return errorReply("Malformed request.", "bad_request");
  const std::string cmd = request.getString("cmd");
  // Compares enumerators, so PeerStanding has to declare `user` below `program`. A missing "cmd"
  // reads as an empty name and is held to the program's standing like an unknown one.
  if (standing < standingNeededFor(cmd))
    return errorReply("This client is not allowed.", "not_allowed");
  // Read once, so the checks below agree with each other even if another connection flips the
  // switch meanwhile.
  const bool on = enabled_.read();

  if (cmd == "status") {
    const std::string recorder = recorder_.statusJson();
    // Splices the recorder's members into this object by dropping their opening brace: {"a":1}
    // becomes {"enabled":true,"a":1}. This relies on statusJson giving an object with at least one
    // member; the comma would otherwise be left dangling.
    return okReply("status", std::string("{\"enabled\":") + (on ? "true" : "false") + "," +
                                 recorder.substr(1));
  }
  if (cmd == "set_enabled") {
    bool value = false;
    if (!request.getBool("enabled", value)) {
      return errorReply("set_enabled needs enabled: true or false.", "bad_request");
    }
    return setEnabled(value);
  }
  if (cmd == "lease") {
    if (!on) return errorReply("Lanternwick Helper is turned off.", "helper_off");
    policies_.renewLease();
    return okReply("lease", "15");
  }
  // Stands above the switch test so that metrics can be put back while the helper is off.
  if (cmd == "metric_restore") {
    if (const MetricFailure failure = metrics_.restore(); failure.failed()) {
      return errorReply(failure.message, failure.code);
    }
    return okReply("metrics", metrics_.listJson());
  }
  if (cmd == "metric_list") return okReply("metrics", metrics_.listJson());

  // Policies can still be listed and removed while off. Any other name that gets this far, even an
  // unknown one, is answered with helper_off, so unknown_command appears only while on.
  if (!on && cmd != "qos_remove" && cmd != "qos_list") {
    return errorReply("Lanternwick Helper is turned off.", "helper_off");
  }
  if (cmd == "traffic")
    return okReply("traffic", recorder_.trafficJson(request.getInt("seconds", 10)));
  if (cmd == "endpoints") {
    const std::int32_t pid = request.getInt("pid", -1);
    // One test covers an absent pid, a pid that is not a number (both -1) and one outside the
    // 32-bit range (the smallest value), before the cast to unsigned.
    if (pid < 0) return errorReply("endpoints needs a pid.", "bad_request");
    return okReply("endpoints", recorder_.endpointsJson(static_cast<std::uint32_t>(pid),
                                                        request.getInt("seconds", 60)));
  }
  if (cmd == "metric_set") {
    if (const MetricFailure failure =
            metrics_.setMetric(request.getInt("index", -1), request.getInt("metric", -1));
        failure.failed()) {
      return errorReply(failure.message, failure.code);
    }
    return okReply("metrics", metrics_.listJson());
  }
  if (cmd == "qos_list") {
    std::string policies;
    std::string code;
    if (std::string error = policies_.listPolicies(policies, &code); !error.empty())
      return errorReply(error, code);
    return okReply("policies", policies);
  }
  if (cmd == "qos_set") {
    PolicyRequest r;
    r.name = request.getString("name");
    r.executable = request.getString("executable");
    // Assigned only when given, so that PolicyRequest's own default stands otherwise.
    if (std::string protocol = request.getString("protocol"); !protocol.empty())
      r.protocol = protocol;
    r.precedence = request.getInt("precedence", 20);
    // The fallbacks for absent numbers are passed on as they are; this function checks no ranges
    // and leaves the verdict to setPolicy.
    r.dscp = request.getInt("dscp", -1);
    r.uploadBitsPerSecond = request.getInt64("uploadBitsPerSecond", -1);
    r.dstPortStart = request.getInt("dstPortStart", 0);
    r.dstPortEnd = request.getInt("dstPortEnd", 0);
    std::string code;
    if (std::string error = policies_.setPolicy(r, &code); !error.empty())
      return errorReply(error, code);
    return okReply("policy", jsonString(r.name));
  }
  if (cmd == "qos_remove") {
    const std::string name = request.getString("name");
    std::string code;
    if (std::string error = policies_.removePolicy(name, &code); !error.empty())
      return errorReply(error, code);
    return okReply("policy", jsonString(name));
  }
  return errorReply("Unknown command.", "unknown_command");
}

}  // namespace lanternwick
