/*
 * Answers system-setting commands from a map instead of running them. The constructor has the
 * catalogue build each command it may be asked for and stores it with its effect; run() compares
 * the asked command with that list, then reads or changes the map. So a write is seen by later
 * reads of that setting.
 */
#include "tools/boost_bed/bed_windows.h"

#include "app/features/system_settings/optimizer_catalog.h"
#include "app/features/system_settings/windows_local_operation.h"

namespace lanternwick {

BedWindows::BedWindows(std::map<std::string, std::string> values) : values_(std::move(values)) {
  for (const auto& [id, value] : values_) {
    const WindowsLocalOperation* op = windowsLocalOperation(id);
    const OptimizerOperation* entry = optimizerOperationById(id);
    // A setting skipped here keeps its value in the map but gets no commands, so run() turns down
    // requests for it.
    if (op == nullptr || entry == nullptr || !entry->recommendedValue) continue;
    known_.push_back({op->detect(), {id, Action::Kind::read, {}}});
    known_.push_back({op->apply(), {id, Action::Kind::write, *entry->recommendedValue}});
    // The values a put-back may carry: the one held now, the recommended one, and none.
    for (const std::string& back : {value, *entry->recommendedValue, std::string("MISSING")}) {
      try {
        known_.push_back({op->restore(back), {id, Action::Kind::write, back}});
      } catch (const InvalidRestoreValue&) {
        // This setting cannot take that value back; the command is never built.
      }
    }
  }
}

QCoro::Task<DesktopCommandResult> BedWindows::run(std::string executable,
                                                  std::vector<std::string> arguments,
                                                  std::chrono::milliseconds) {
  const DesktopCommandSpec spec{executable, arguments};
  for (const auto& [known, action] : known_) {
    if (!(known == spec)) continue;
    if (action.kind == Action::Kind::read)
      co_return DesktopCommandResult{0, values_[action.settingId] + "\r\n", {}};
    values_[action.settingId] = action.value;
    ++writes_;
    co_return DesktopCommandResult{0, {}, {}};
  }
  // Counted before the throw, so the tally holds even when the caller handles the exception.
  ++unanswered_;
  throw DesktopCommandUnavailable(executable);
}

}  // namespace lanternwick
