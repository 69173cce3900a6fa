/*
 * Reads, writes, verifies and restores Windows settings by running command-line processes, and
 * answers a few questions about privileges and the helper service the same way. Detection turns
 * process output into captures, and a capture counts only if a restore command can be built from
 * it. Applying needs such a capture for each row it can write: it writes a row, reads it back and
 * puts the captured value back if that fails. Restoring follows the same write-then-read pattern
 * but carries on past failures and reports them together. Failures travel as
 * CommandExecutionException, whose nested causes the pure helpers unfold into ids and codes.
 */
#include "app/features/system_settings/windows_command_service.h"

#include "app/core/text.h"
#include "app/features/system_settings/optimizer_catalog.h"
#include "app/platform/command_value_quoting.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

namespace lanternwick {

namespace {

// Compares as text, ignoring outer spaces and ASCII case: " Enabled" equals "enabled", but "0x1"
// does not equal "1".
bool wcsSameText(const std::string& a, const std::string& b) {
  return text::asciiLower(text::trimmed(a)) == text::asciiLower(text::trimmed(b));
}

// Joins with plain spaces and adds no quotes, so the result is for error reports and not for
// running.
std::string wcsCommandLine(const WindowsProcessSpec& spec) {
  std::string line = spec.executable;
  for (const auto& argument : spec.arguments) line += " " + argument;
  return line;
}

// Operations that restart the network adapter get their own time limit. The operation must not be
// null.
std::chrono::milliseconds wcsWriteTimeout(const WindowsLocalOperation* op) {
  return op->restartsAdapter() ? WindowsCommandService::kAdapterWriteTimeout
                               : WindowsCommandService::kCommandTimeout;
}

// The message promises that nothing was changed, so this may only be thrown before the first
// write.
CommandExecutionException wcsUnreadable(const SettingRecommendation& row) {
  return CommandExecutionException(
      std::nullopt, "ERR_BACKUP_UNREADABLE",
      "Could not capture " + row.setting + ". No settings were changed.");
}

// The script travels as one argument. Without a profile no user script can add output to what is
// parsed later, and the non-interactive switch makes a prompt fail instead of waiting.
WindowsProcessSpec wcsPowerShell(const std::string& script) {
  return {"powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", script}};
}

std::string wcsJoin(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : separator) + parts[i];
  return out;
}

}  // namespace

// ---- Pure helpers --------------------------------------------------------------------------

SettingState parseDetectOutput(const std::string& text) {
  // Ignores case but does not trim, so callers pass trimmed output. The exact words come first and
  // the looser substring tests after them; text that holds both an enabled and a disabled word
  // counts as enabled.
  const std::string v = text::asciiLower(text);
  const auto contains = [&v](const char* part) { return v.find(part) != std::string::npos; };
  if (v == "missing" || v.empty()) return SettingState::unknown;
  if (v == "1" || v == "enabled" || v == "true") return SettingState::enable;
  if (v == "0" || v == "disabled" || v == "false") return SettingState::disable;
  if (contains("enabled") || contains("true")) return SettingState::enable;
  if (contains("disabled") || contains("false")) return SettingState::disable;
  if (v == "maxperformance") return SettingState::enable;
  if (v == "powersaving") return SettingState::disable;
  if (v == "cubic" || v == "bbr2" || v == "newreno") return SettingState::depends;
  static const std::regex integer(R"([+-]?[0-9]+)");
  // Reached only by numbers other than plain 1 and 0, which were settled above: "10" gives
  // depends, while "1" has already given enable.
  if (std::regex_match(v, integer)) return SettingState::depends;
  return SettingState::unknown;
}

// Accepts a JSON object with a value and its target, registry query output, or plain text. A
// non-zero exit code or blank output means nothing was captured, which differs from a captured
// "MISSING".
DetectedSetting detectedFromLocalResult(const DesktopCommandResult& result) {
  const std::string out = text::trimmed(result.stdoutText);
  if (result.exitCode != 0 || out.empty()) return DetectedSetting::notCaptured();
  if (out.front() == '{') {
    const auto parsed = parseJsonTolerant(out);
    if (!parsed) return DetectedSetting::notCaptured();
    // An object without targetId falls through and keeps its whole text as the raw value, a form
    // that nagleEntriesOf can read.
    if (parsed->is_object() && parsed->contains("targetId")) {
      const auto value = parsed->find("value");
      const auto target = parsed->find("targetId");
      if (value == parsed->end() || !value->is_string() || value->get<std::string>().empty() ||
          !target->is_string()) {
        return DetectedSetting::notCaptured();
      }
      const std::string text = value->get<std::string>();
      return {text, parseDetectOutput(text), target->get<std::string>(), true};
    }
  }
  std::string raw = out;
  static const std::regex regDword(R"(REG_DWORD\s+0x([0-9a-f]+))", std::regex::icase);
  std::smatch match;
  if (std::regex_search(out, match, regDword)) {
    try {
      // Registry numbers are kept as decimal text, so REG_DWORD 0xa becomes "10". The state is
      // then parsed from that text.
      raw = std::to_string(std::stoull(match[1].str(), nullptr, 16));
    } catch (const std::exception&) {
      // More hex digits than 64 bits can hold make stoull throw; the value is then treated as
      // missing.
      raw = "MISSING";
    }
  }
  return {raw, parseDetectOutput(raw), std::nullopt, true};
}

// Reads the per-interface capture strictly: one bad item makes the whole capture invalid, since a
// partial list could not restore all interfaces. An empty array is valid and gives an empty list.
std::vector<NagleEntry> nagleEntriesOf(const std::string& rawValue) {
  auto parsed = parseJsonTolerant(rawValue);
  if (!parsed) throw std::runtime_error("Invalid interface capture");
  // A single interface may arrive as a bare object; wrapping it lets the loop below treat both
  // forms alike.
  if (parsed->is_object()) parsed = Json::array({*parsed});
  if (!parsed->is_array()) throw std::runtime_error("Invalid interface capture");
  std::vector<NagleEntry> entries;
  for (const auto& item : *parsed) {
    const auto text = [&item](const char* key) -> const Json* {
      const auto it = item.find(key);
      return it != item.end() && it->is_string() ? &*it : nullptr;
    };
    // The object test comes first, so the key lookups run only on objects.
    if (!item.is_object() || !text("id") || !text("ack") || !text("nodelay")) {
      throw std::runtime_error("Invalid interface capture");
    }
    entries.push_back({item["id"].get<std::string>(), item["ack"].get<std::string>(),
                       item["nodelay"].get<std::string>()});
  }
  return entries;
}

// Walks the tree of causes and collects the ids at its leaves. Once a failure has causes, its own
// id is ignored; exceptions of other types give nothing, so the list can be empty. Repeated ids
// are kept.
std::vector<std::string> failureSettingIds(const std::exception& error) {
  const auto* failure = dynamic_cast<const CommandExecutionException*>(&error);
  if (failure == nullptr) return {};
  if (failure->causes.empty()) {
    if (failure->settingId) return {*failure->settingId};
    return {};
  }
  std::vector<std::string> ids;
  for (const auto& cause : failure->causes) {
    const auto more = failureSettingIds(cause);
    ids.insert(ids.end(), more.begin(), more.end());
  }
  return ids;
}

// A typed failure carries its code; for other exceptions the code is guessed from the message
// text.
std::string operationErrorCode(const std::exception& error) {
  if (const auto* failure = dynamic_cast<const CommandExecutionException*>(&error)) {
    return failure->code;
  }
  return classifyOperationError(error.what());
}

// The first match wins, so the order matters: "No backup found" must meet the "no backup" test
// before the wider "backup" one, or it would become ERR_BACKUP. The search words must stay in
// lower case because the text is lowered first.
std::string classifyOperationError(const std::string& text) {
  const std::string v = text::asciiLower(text);
  const auto contains = [&v](const char* part) { return v.find(part) != std::string::npos; };
  if (contains("administrator")) return "ERR_ADMIN_REQUIRED";
  if (contains("no backup") || contains("no readable")) return "ERR_NO_BACKUP";
  if (contains("backup")) return "ERR_BACKUP";
  if (contains("accept the first-use warning")) return "ERR_CONSENT_REQUIRED";
  if (contains("could not be restored")) return "ERR_RESTORE_PARTIAL";
  return "ERR_UNKNOWN";
}

// Returns one code per leaf of the cause tree, in order, and therefore at least one code, unlike
// failureSettingIds, which can return none.
std::vector<std::string> failureCauseCodes(const std::exception& error) {
  const auto* failure = dynamic_cast<const CommandExecutionException*>(&error);
  if (failure == nullptr || failure->causes.empty()) return {operationErrorCode(error)};
  std::vector<std::string> codes;
  for (const auto& cause : failure->causes) {
    const auto more = failureCauseCodes(cause);
    codes.insert(codes.end(), more.begin(), more.end());
  }
  return codes;
}

// Folds several failures into one whose causes are the originals. The pointers must not be null.
// An empty result means either that there was nothing to combine or that some failure was of
// another type, so the caller has to tell these apart by looking at its own list.
std::optional<CommandExecutionException> combineRestoreFailures(
    const std::vector<std::exception_ptr>& failures, const std::string& message) {
  if (failures.empty()) return std::nullopt;
  std::vector<CommandExecutionException> causes;
  for (const auto& failure : failures) {
    try {
      std::rethrow_exception(failure);
    } catch (const CommandExecutionException& known) {
      causes.push_back(known);
    } catch (...) {
      return std::nullopt;
    }
  }
  // A lone cause passes its code on, for example ERR_RESTORE_COMMAND; two or more become
  // ERR_RESTORE_PARTIAL.
  const std::string code = causes.size() == 1 ? causes.front().code : "ERR_RESTORE_PARTIAL";
  return CommandExecutionException(std::nullopt, code, message, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, std::move(causes));
}

// ---- Running -------------------------------------------------------------------------------

WindowsCommandService::WindowsCommandService(DesktopCommandRunner& runner, std::string programPath)
    : runner_(runner), programPath_(std::move(programPath)) {}

// Turns a command that is unavailable or timed out into an ordinary result with exit code 1, so
// callers need to check only the exit code for these cases. Other exceptions pass through.
QCoro::Task<DesktopCommandResult> WindowsCommandService::runProcess(
    WindowsProcessSpec spec, std::chrono::milliseconds timeout) {
  try {
    co_return co_await runner_.run(std::move(spec), timeout);
  } catch (const DesktopCommandUnavailable& unavailable) {
    co_return DesktopCommandResult{1, "", unavailable.what()};
  } catch (const DesktopCommandTimeout&) {
    co_return DesktopCommandResult{1, "", "The Windows command timed out."};
  }
}

QCoro::Task<void> WindowsCommandService::runChecked(WindowsProcessSpec spec,
                                                    std::chrono::milliseconds timeout,
                                                    std::string code, std::string message,
                                                    std::optional<std::string> settingId) {
  // Built before the spec is moved into the call, because the error below still needs the command
  // line.
  const std::string line = wcsCommandLine(spec);
  const DesktopCommandResult result = co_await runProcess(std::move(spec), timeout);
  if (result.exitCode == 0) co_return;
  throw CommandExecutionException(std::move(settingId), std::move(code), std::move(message), line,
                                  result.exitCode, result.stdoutText, result.stderrText);
}

// ---- Detection -----------------------------------------------------------------------------

QCoro::Task<CaptureMap> WindowsCommandService::detectSettings(
    std::vector<SettingRecommendation> rows) {
  CaptureMap out;
  std::size_t next = 0;
  // With 12 rows five workers share the work, with 3 rows there are three, and with none the map
  // comes back empty.
  const std::size_t workerCount = std::min<std::size_t>(5, rows.size());
  std::vector<QCoro::Task<void>> workers;
  // The workers share this coroutine's rows, position and map through pointers, so they must all
  // end before it does. A QCoro task starts running when it is created, so the loop below only
  // waits for work already under way.
  for (std::size_t i = 0; i < workerCount; ++i) workers.push_back(detectWorker(&rows, &next, &out));
  for (auto& worker : workers) co_await std::move(worker);
  co_return out;
}

QCoro::Task<void> WindowsCommandService::detectWorker(std::vector<SettingRecommendation>* rows,
                                                      std::size_t* next, CaptureMap* out) {
  while (*next < rows->size()) {
    // Nothing suspends between the bounds test and the increment, so workers on the same thread
    // cannot take the same row.
    const SettingRecommendation row = (*rows)[(*next)++];
    // The map is touched only after the await. If two rows share an id, the one that finishes last
    // stays.
    DetectedSetting detected = co_await detectOne(row);
    (*out)[row.id] = std::move(detected);
  }
}

// Settings with a local operation are read through it and must pass validation; the others run the
// catalog's own detect command. An id that is not in the catalog is not captured.
QCoro::Task<DetectedSetting> WindowsCommandService::detectOne(SettingRecommendation row) {
  const OptimizerOperation* entry = optimizerOperationById(row.id);
  if (entry == nullptr) co_return DetectedSetting::notCaptured();
  const WindowsLocalOperation* op = windowsLocalOperation(row.id);
  if (op == nullptr) {
    WindowsProcessSpec spec = wcsPowerShell(entry->detectCommand);
    const DesktopCommandResult result = co_await runProcess(std::move(spec), kCommandTimeout);
    if (result.exitCode != 0) co_return DetectedSetting::notCaptured();
    const std::string out = text::trimmed(result.stdoutText);
    // Empty output still counts as captured here, with the raw value "MISSING" and the state
    // unknown.
    co_return DetectedSetting{out.empty() ? "MISSING" : out, parseDetectOutput(out), std::nullopt,
                              true};
  }
  WindowsProcessSpec spec = op->detect();
  const DesktopCommandResult result = co_await runProcess(std::move(spec), kCommandTimeout);
  DetectedSetting detected = detectedFromLocalResult(result);
  try {
    // Tries the capture at once, so a value that could not be restored later is reported as not
    // captured instead of being offered for a change.
    validateCapture({row}, CaptureMap{{row.id, detected}});
  } catch (const std::exception&) {
    co_return DetectedSetting::notCaptured();
  }
  co_return detected;
}

// ---- Capture validation --------------------------------------------------------------------

void WindowsCommandService::validateCapture(const std::vector<SettingRecommendation>& rows,
                                            const CaptureMap& capture) const {
  // Checks by building the restore command for each row and discarding it: nothing is run, and a
  // value the builder rejects surfaces as its exception. Rows without a local operation are passed
  // over, as applying skips them too.
  for (const auto& row : rows) {
    const WindowsLocalOperation* op = windowsLocalOperation(row.id);
    if (op == nullptr) continue;
    const auto it = capture.find(row.id);
    if (it == capture.end() || !it->second.captured) throw wcsUnreadable(row);
    const DetectedSetting& detected = it->second;
    // A missing value is acceptable only when the operation knows how to bring the absence back.
    if (detected.rawValue == "MISSING" && !op->restoresMissingValue()) throw wcsUnreadable(row);
    if (op == &windowsNagleOperation()) {
      windowsNagleOperation().restoreEntries(nagleEntriesOf(detected.rawValue));
    } else {
      op->restore(detected.rawValue, detected.targetId);
    }
  }
}

// Validates the rows one by one, so an unreadable capture drops only its own row. Order is kept,
// and rows without a local operation stay in the list.
std::vector<SettingRecommendation> WindowsCommandService::capturableRows(
    const std::vector<SettingRecommendation>& rows, const CaptureMap& capture) const {
  std::vector<SettingRecommendation> kept;
  for (const auto& row : rows) {
    try {
      validateCapture({row}, capture);
      kept.push_back(row);
    } catch (const std::exception&) {
    }
  }
  return kept;
}

// ---- Apply ---------------------------------------------------------------------------------

QCoro::Task<std::vector<std::string>> WindowsCommandService::applyRecommendations(
    std::vector<SettingRecommendation> rows, CaptureMap capture) {
  // All captures are checked before the first write, so an exception here leaves the machine as it
  // was. It also guarantees the capture.at lookup below.
  validateCapture(rows, capture);
  std::vector<std::string> putBackIds;
  std::vector<CommandExecutionException> failures;
  int written = 0;
  for (const auto& row : rows) {
    const OptimizerOperation* entry = optimizerOperationById(row.id);
    const WindowsLocalOperation* op = windowsLocalOperation(row.id);
    if (entry == nullptr || op == nullptr) continue;
    const DetectedSetting& detected = capture.at(row.id);
    const bool perInterface = op == &windowsNagleOperation();
    WindowsProcessSpec command;
    std::vector<NagleEntry> writtenEntries;
    if (perInterface) {
      std::vector<NagleEntry> entries = nagleEntriesOf(detected.rawValue);
      const bool allSet =
          !entries.empty() && std::all_of(entries.begin(), entries.end(), [](const auto& e) {
            return e.ack == "1" && e.nodelay == "1";
          });
      if (allSet) continue;
      // Changes a copy; the captured values stay untouched in detected.
      for (auto& e : entries) e.ack = e.nodelay = "1";
      command = windowsNagleOperation().restoreEntries(entries);
      writtenEntries = entries;
    } else {
      // A setting already at its recommended value is neither written nor counted, so it appears
      // in no result.
      if (wcsSameText(detected.rawValue, entry->recommendedValue.value_or(""))) continue;
      command = op->apply(detected.targetId);
    }
    try {
      co_await runChecked(std::move(command), wcsWriteTimeout(op), "ERR_APPLY_COMMAND",
                          "Failed applying " + row.setting, row.id);
      if (perInterface) {
        co_await verifyInterfaces(writtenEntries);
      } else {
        co_await verifyValue(op, entry->recommendedValue.value_or(""), detected.targetId);
      }
      ++written;
    } catch (const CommandExecutionException& failure) {
      // Interface writes are not put back here. The whole run ends, with earlier rows still
      // written, and the restore is left to the caller.
      if (perInterface) throw;
      failures.push_back(failure);
    }
    // Both lists are equally long at the start of each row, so a longer failures list means that
    // this row has just failed: 1 against 0 after the first failure, then 1 against 1 once it is
    // put back. The work sits outside the handler because C++ does not allow co_await in a catch
    // block.
    if (failures.size() > putBackIds.size()) {
      // The write failed: put the captured value back at once, or stop so the caller's guard
      // restores everything.
      const bool back = co_await putBack(op, detected);
      if (!back) throw failures.back();
      putBackIds.push_back(row.id);
    }
  }
  // Reaching this point means that each failed row was put back, so the claim that no settings
  // were changed holds. If at least one row was written, the failed ids are returned instead and
  // the run counts as a success.
  if (written == 0 && !failures.empty()) {
    throw CommandExecutionException(std::nullopt, "ERR_APPLY_COMMAND",
                                    "None of the settings could be changed on this machine (" +
                                        wcsJoin(putBackIds, ", ") + "). No settings were changed.",
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::move(failures));
  }
  co_return putBackIds;
}

// Reads the interfaces again and compares those whose ids match, ignoring case. A written
// interface that has since vanished is tolerated as long as another one is found: after writing A
// and B, reading only A with the right values passes, while reading only C fails.
QCoro::Task<void> WindowsCommandService::verifyInterfaces(std::vector<NagleEntry> written) {
  WindowsProcessSpec spec = windowsNagleOperation().detect();
  const DesktopCommandResult result = co_await runProcess(std::move(spec), kCommandTimeout);
  const DetectedSetting read = detectedFromLocalResult(result);
  bool holds = read.captured;
  if (holds) {
    try {
      int found = 0;
      for (const NagleEntry& now : nagleEntriesOf(read.rawValue)) {
        for (const NagleEntry& w : written) {
          if (text::asciiLower(w.id) != text::asciiLower(now.id)) continue;
          ++found;
          holds = holds && w.ack == now.ack && w.nodelay == now.nodelay;
        }
      }
      holds = holds && (found > 0 || written.empty());
    } catch (const std::exception&) {
      holds = false;
    }
  }
  if (!holds) {
    throw CommandExecutionException(
        std::nullopt, "ERR_SETTING_VERIFICATION",
        "Could not verify " + windowsNagleOperation().id() + " after writing it.");
  }
}

// Throws unless the setting now reads as expected. When a target is given, the reading must name
// the same one, so a value read from another target does not pass.
QCoro::Task<void> WindowsCommandService::verifyValue(const WindowsLocalOperation* op,
                                                     std::string expected,
                                                     std::optional<std::string> targetId) {
  WindowsProcessSpec spec = op->detect(targetId);
  const DesktopCommandResult result = co_await runProcess(std::move(spec), kCommandTimeout);
  const DetectedSetting read = detectedFromLocalResult(result);
  // Registry numbers are read back as decimal text, so the expected value has to be decimal as
  // well: 0xa matches "10".
  const bool holds =
      read.captured && text::asciiLower(read.rawValue) == text::asciiLower(expected) &&
      (!targetId ||
       (read.targetId && text::asciiLower(*read.targetId) == text::asciiLower(*targetId)));
  if (!holds) {
    throw CommandExecutionException(std::nullopt, "ERR_SETTING_VERIFICATION",
                                    "Could not verify " + op->id() + " after writing it.");
  }
}

// The same reading as verifyValue, but it answers yes or no instead of throwing. An unreadable
// setting counts as no.
QCoro::Task<bool> WindowsCommandService::alreadyAt(const WindowsLocalOperation* op,
                                                   std::string value,
                                                   std::optional<std::string> targetId) {
  WindowsProcessSpec spec = op->detect(targetId);
  const DesktopCommandResult result = co_await runProcess(std::move(spec), kCommandTimeout);
  const DetectedSetting read = detectedFromLocalResult(result);
  co_return read.captured&& wcsSameText(read.rawValue, value) &&
      (!targetId ||
       (read.targetId && text::asciiLower(*read.targetId) == text::asciiLower(*targetId)));
}

// Restores a single captured value after a failed write and reports true only when a fresh reading
// confirms it. Command, reading and conversion errors all become false, which makes
// applyRecommendations stop.
QCoro::Task<bool> WindowsCommandService::putBack(const WindowsLocalOperation* op,
                                                 DetectedSetting capture) {
  try {
    const bool there = co_await alreadyAt(op, capture.rawValue, capture.targetId);
    // A write that failed without changing anything ends here, which spares a second write and,
    // for some operations, another adapter restart.
    if (there) co_return true;
    WindowsProcessSpec spec = op->restore(capture.rawValue, capture.targetId);
    const DesktopCommandResult result = co_await runProcess(std::move(spec), wcsWriteTimeout(op));
    if (result.exitCode != 0) co_return false;
    co_return co_await alreadyAt(op, capture.rawValue, capture.targetId);
  } catch (const std::exception&) {
    co_return false;
  }
}

// ---- Restore -------------------------------------------------------------------------------

QCoro::Task<void> WindowsCommandService::restoreRecommendations(
    std::vector<SettingRecommendation> rows, std::map<std::string, std::string> values,
    InterfaceValues interfaces, std::map<std::string, std::string> targetIds) {
  // Failures are collected and the loop goes on, so one setting that cannot be restored does not
  // hold back the rest.
  std::vector<CommandExecutionException> failures;
  std::vector<std::exception_ptr> otherFailures;
  for (const auto& row : rows) {
    const WindowsLocalOperation* op = windowsLocalOperation(row.id);
    if (optimizerOperationById(row.id) == nullptr || op == nullptr) continue;
    // Without a stored value or interface list there is nothing to go back to, so the row is left
    // as it is.
    if (!values.contains(row.id) && !interfaces.contains(row.id)) continue;
    const bool perInterface = op == &windowsNagleOperation();
    try {
      if (perInterface && interfaces.contains(row.id)) {
        WindowsProcessSpec spec = windowsNagleOperation().restoreEntries(interfaces.at(row.id));
        co_await runChecked(std::move(spec), kCommandTimeout, "ERR_RESTORE_COMMAND",
                            "Failed restoring " + row.setting, std::nullopt);
        co_await verifyInterfaces(interfaces.at(row.id));
        continue;
      }
      // Falls back to "MISSING" when the row has only an interface list but its operation is not
      // the per-interface one.
      const std::string value = values.contains(row.id) ? values.at(row.id) : "MISSING";
      std::optional<std::string> target;
      if (targetIds.contains(row.id)) target = targetIds.at(row.id);
      // Built before the check for a value already in place, so a value that may not go into a
      // command is reported even when no write would be needed.
      WindowsProcessSpec spec = op->restore(value, target);
      // A per-interface setting stored as a plain value skips both this check and the verification
      // after the write; only the exit code decides.
      if (!perInterface) {
        const bool there = co_await alreadyAt(op, value, target);
        if (there) continue;
      }
      co_await runChecked(std::move(spec), wcsWriteTimeout(op), "ERR_RESTORE_COMMAND",
                          "Failed restoring " + row.setting, row.id);
      if (!perInterface) co_await verifyValue(op, value, target);
    } catch (const CommandExecutionException& failure) {
      failures.push_back(failure);
    } catch (const std::exception& failure) {
      // A capture that may not go into a command fails this setting alone.
      failures.emplace_back(row.id, "ERR_RESTORE_COMMAND", failure.what());
    }
  }
  if (failures.empty()) co_return;
  // A single failure is thrown unchanged and keeps its own code and output; several are wrapped
  // with their texts joined and the originals as causes.
  if (failures.size() == 1) throw failures.front();
  std::vector<std::string> texts;
  for (const auto& failure : failures) texts.push_back(failure.what());
  throw CommandExecutionException(std::nullopt, "ERR_RESTORE_PARTIAL",
                                  "Some settings could not be restored: " + wcsJoin(texts, "; "),
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::move(failures));
}

// ---- Machine questions ---------------------------------------------------------------------

QCoro::Task<bool> WindowsCommandService::hasAdminPrivileges() {
  WindowsProcessSpec spec = wcsPowerShell(
      "$ErrorActionPreference=\"Stop\"; "
      "$identity=[Security.Principal.WindowsIdentity]::GetCurrent(); "
      "$principal=[Security.Principal.WindowsPrincipal]::new($identity); "
      "$principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)");
  const DesktopCommandResult result = co_await runProcess(std::move(spec), kAdminCheckTimeout);
  // A failed or timed-out check counts as not having the privileges.
  co_return result.exitCode == 0 && text::asciiLower(text::trimmed(result.stdoutText)) == "true";
}

// Asks Windows to start this program again with elevation and reports whether it was launched,
// cancelled or failed. A prompt still unanswered when the time limit ends counts as failed,
// because runProcess turns a timeout into exit code 1.
QCoro::Task<ElevationLaunchResult> WindowsCommandService::launchElevatedCopy() {
  // The program's path goes into the script as a quoted literal; a path that cannot be quoted
  // safely is not launched.
  const auto path = quotePowerShellLiteral(programPath_);
  if (programPath_.empty() || !path) co_return ElevationLaunchResult::failed;
  WindowsProcessSpec spec = wcsPowerShell(
      "try { Start-Process -FilePath " + *path +
      " -ArgumentList '--elevated-relaunch' -Verb RunAs -ErrorAction Stop; 'launched'; exit 0 } "
      "catch { if "
      "($_.Exception.NativeErrorCode -eq 1223 -or $_.Exception.InnerException.NativeErrorCode "
      "-eq 1223) { exit 1223 }; exit 1 }");
  const DesktopCommandResult result = co_await runProcess(std::move(spec), kElevationTimeout);
  // Only the word printed after Start-Process counts: an exit code of 0 alone may come from a
  // PowerShell that ran nothing.
  if (result.exitCode == 0 && text::asciiLower(text::trimmed(result.stdoutText)) == "launched") {
    co_return ElevationLaunchResult::launched;
  }
  // The script looks for 1223 on both the exception and its inner exception and passes it on as
  // its exit code, which keeps a cancelled prompt apart from an error.
  if (result.exitCode == 1223) co_return ElevationLaunchResult::cancelled;
  co_return ElevationLaunchResult::failed;
}

// Only a missing and a stopped service are told apart. A running service, one between states and a
// failed query all give unavailable, so that answer does not mean that the query went wrong.
QCoro::Task<HelperServiceState> WindowsCommandService::helperServiceState() {
  // Stopping on errors gives a failed query a non-zero exit code, so it cannot be mistaken for a
  // service that does not exist.
  WindowsProcessSpec spec = wcsPowerShell(
      "$service = Get-CimInstance Win32_Service -Filter \"Name='LanternwickHelper'\" -ErrorAction "
      "Stop\nif ($null -eq $service) { 'Missing' } else { $service.State }");
  const DesktopCommandResult result = co_await runProcess(std::move(spec), kCommandTimeout);
  if (result.exitCode != 0) co_return HelperServiceState::unavailable;
  const std::string state = text::trimmed(result.stdoutText);
  if (state == "Missing") co_return HelperServiceState::missing;
  if (state == "Stopped") co_return HelperServiceState::stopped;
  co_return HelperServiceState::unavailable;
}

QCoro::Task<ElevationLaunchResult> WindowsCommandService::startHelperService() {
  // Takes sc.exe by its full path in the system directory, waits for it to end and hands on its
  // exit code twice, as printed text and as the script's own code.
  WindowsProcessSpec spec = wcsPowerShell(
      "try {\n"
      "  $sc = Join-Path ([Environment]::SystemDirectory) 'sc.exe'\n"
      "  $process = Start-Process -FilePath $sc -ArgumentList 'start','LanternwickHelper' -Verb "
      "RunAs -WindowStyle Hidden -PassThru -Wait -ErrorAction Stop\n"
      "  'sc ' + $process.ExitCode\n"
      "  exit $process.ExitCode\n"
      "} catch {\n"
      "  if ($_.Exception.NativeErrorCode -eq 1223 -or "
      "$_.Exception.InnerException.NativeErrorCode -eq 1223) { exit 1223 }\n"
      "  exit 1\n"
      "}");
  const DesktopCommandResult result = co_await runProcess(std::move(spec), kElevationTimeout);
  // sc.exe's own exit code, printed by the script, confirms that it ran (1056: already running).
  const bool scAnswered =
      text::trimmed(result.stdoutText) == "sc " + std::to_string(result.exitCode);
  if ((result.exitCode == 0 || result.exitCode == 1056) && scAnswered) {
    co_return ElevationLaunchResult::launched;
  }
  // Comes from the script's catch block, where sc.exe never ran, so no printed confirmation is
  // expected.
  if (result.exitCode == 1223) co_return ElevationLaunchResult::cancelled;
  co_return ElevationLaunchResult::failed;
}

}  // namespace lanternwick
