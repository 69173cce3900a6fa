#pragma once

#include "app/core/json.h"

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// Removes what identifies the user or the machine from any text that leaves the computer: local
// user, profile and computer names, e-mail addresses, tokens and labelled secrets, file paths,
// MAC and IP addresses. Each is replaced by a bracketed placeholder naming what was removed.
// Immutable once built; every user builds its own with forThisMachine().
class TelemetryRedactor {
 public:
  static constexpr const char* kLocal = "[redacted-local]";
  static constexpr const char* kEmail = "[redacted-email]";
  static constexpr const char* kToken = "[redacted-token]";
  static constexpr const char* kPath = "[redacted-path]";
  static constexpr const char* kMac = "[redacted-mac]";
  static constexpr const char* kIp = "[redacted-ip]";

  explicit TelemetryRedactor(const std::vector<std::string>& localIdentifiers = {});

  // The user's and computer's names as this machine reports them.
  static TelemetryRedactor forThisMachine();

  // Keeps the trimmed text when it has at least 4 characters and is new; longest first.
  void addLocalIdentifier(const std::string& text);
  const std::vector<std::string>& localIdentifiers() const { return identifiers_; }
  // The computer's name, and its first label when it is a dotted name. One of 4 characters or
  // more is a local identifier; a shorter one (2 or 3 characters, "PC1") is removed only where it
  // stands as a word of its own, in any case.
  void addHostName(const std::string& text);

  std::string redact(const std::optional<std::string>& text) const;
  nlohmann::ordered_json redactValue(const nlohmann::ordered_json& value, int depth = 0) const;
  nlohmann::ordered_json redactMetadata(const nlohmann::ordered_json& map) const;

 private:
  std::vector<std::string> identifiers_;
  std::vector<std::string> shortHostNames_;
};

}  // namespace lanternwick
