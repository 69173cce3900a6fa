#pragma once

#include <stdexcept>
#include <string>

namespace lanternwick {

// A failure of traffic control with its kind, so a screen can show "<kind prefix><message>".
class TrafficFailure : public std::runtime_error {
 public:
  enum class Kind { state, invalidArgument, format };

  TrafficFailure(Kind kind, const std::string& message, std::string code = {})
      : std::runtime_error(message), kind_(kind), code_(std::move(code)) {}

  // `code`: the helper's code for a refusal it gave, which screens word in their language.
  static TrafficFailure state(const std::string& message, std::string code = {}) {
    return {Kind::state, message, std::move(code)};
  }
  static TrafficFailure invalidArgument(const std::string& message) {
    return {Kind::invalidArgument, message};
  }
  static TrafficFailure format(const std::string& message) { return {Kind::format, message}; }

  Kind kind() const { return kind_; }
  const std::string& code() const { return code_; }
  std::string displayText() const { return prefix(kind_) + what(); }

  static std::string prefix(Kind kind) {
    switch (kind) {
      case Kind::state:
        return "Bad state: ";
      case Kind::invalidArgument:
        return "Invalid argument(s): ";
      case Kind::format:
        return "FormatException: ";
    }
    return {};
  }

 private:
  Kind kind_;
  std::string code_;
};

// The display text of whatever was caught: the kind's prefix for our own failures, the bare
// message for anything else.
std::string trafficDisplayText(const std::exception& error);

}  // namespace lanternwick
