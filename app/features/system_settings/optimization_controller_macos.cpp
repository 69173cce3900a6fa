// The macOS fixes: the guided DNS and connection changes with their measurement before and
// after, the AI doctor's macOS proposals through the guard, their detection and their undo. On
// any other system every entry point refuses and no macOS entry is recorded.
#include "app/features/system_settings/optimization_controller.h"

#include <QElapsedTimer>

#include <algorithm>

namespace lanternwick {
namespace {

// Clears a running flag and notifies, also when the work fails.
struct MacosRunningFlag {
  bool& flag;
  std::function<void()> notify;
  ~MacosRunningFlag() {
    // The flag drops before the notification so that listeners redrawing from it already see the
    // run as finished.
    flag = false;
    notify();
  }
};

}  // namespace

// Keeps plain pointers, so both services must outlive this controller. Until this is called,
// onMacos() is false.
void OptimizationController::setMacosFixes(MacosCommandService& commands, MacosFixService& fixes,
                                           std::function<bool()> onMacos) {
  macosCommands_ = &commands;
  macosFixes_ = &fixes;
  onMacos_ = std::move(onMacos);
}

QCoro::Task<MacosFixReview> OptimizationController::reviewMacosFix(MacosFixKind kind) {
  if (!macosFixes_) throw MacosFixError("The macOS fix is unavailable right now.");
  co_return co_await macosFixes_->review(kind);
}

QCoro::Task<MacosFixOutcome> OptimizationController::applyMacosFix(MacosFixReview review) {
  // These refusals come before the flag is set, so a refused second call can't clear the flag of
  // the run in progress.
  if (!onMacos() || macFixRunning_ || applyingHostFix_ || !changes_->undoing().empty()) {
    throw MacosFixError("The macOS fix is unavailable right now.");
  }
  if (!review.proposed) throw MacosFixError("No change was proposed.");
  // Set before the first co_await, because another call can enter on the same thread while this
  // one is suspended.
  macFixRunning_ = true;
  notify();
  MacosRunningFlag running{macFixRunning_, [this] { notify(); }};
  if (!changes_->loaded()) co_await changes_->load();
  const std::string key = review.key();
  // DNS can also be changed by the doctor's proposal under its own ledger key. A live entry there,
  // or a target service that differs from the reviewed one, stops the fix, so two entries never
  // hold competing saved values for one service.
  if (review.kind == MacosFixKind::dns) {
    const auto target = co_await macosCommands_->resolveTarget(true);
    const ChangeEntry* hostFix = changes_->ledger().find("mac:macos-dns-servers");
    if (!target || target->service != review.service || (hostFix && hostFix->live())) {
      throw MacosFixError("Resolve the existing DNS change or review DNS again.");
    }
  }
  // A repeat fix may build on a live entry only if the reviewed value is still the one that entry
  // applied. If it applied A and the review read B, something else changed the setting in between.
  if (const ChangeEntry* existing = changes_->ledger().find(key);
      existing && existing->live() && existing->applied != review.current) {
    throw MacosFixError("Review the existing entry in Changes first.");
  }
  // A missing measurement stops only the connection fix, which is judged by comparing before and
  // after. A DNS fix goes on without one.
  const std::optional<double> before = co_await macosFixes_->measure(review.kind);
  if (review.kind == MacosFixKind::connection && !before) {
    throw MacosFixError("Could not measure the current connection.");
  }
  co_await macosFixes_->write(review.kind, review.location, review.service, review.current,
                              *review.proposed);
  const ChangeEntrySource source = review.kind == MacosFixKind::connection
                                       ? ChangeEntrySource::betterConnection
                                       : ChangeEntrySource::optimizer;
  // Recorded before the check below for two reasons: detectMacosSettings reads fix values only for
  // live ledger entries, and a failed check then still leaves an entry to undo.
  changes_->record(key, ChangeKind::persistent, source, review.proposed, review.current, false);
  ChangeLatency measuredBefore{before, std::nullopt};
  co_await changes_->recordLatency(key, measuredBefore);
  co_await detectCurrentSettings();
  const auto present = macosFixValues_.find(key);
  // A value that could not be read is absent from the map and counts as unverified, just like a
  // different value.
  if (present == macosFixValues_.end() || present->second != *review.proposed) {
    throw MacosFixError("Could not verify the new macOS network setting.");
  }
  MacosFixOutcome outcome;
  outcome.before = before;
  if (review.kind == MacosFixKind::connection) {
    const auto active = co_await macosCommands_->resolveTarget(true);
    if (active) outcome.activeService = active->service;
    outcome.after = co_await macosFixes_->measure(review.kind);
    ChangeLatency measured{before, outcome.after};
    co_await changes_->recordLatency(key, measured);
  }
  co_return outcome;
}

QCoro::Task<void> OptimizationController::applyMacosHostFix(std::string id) {
  const auto& ids = macosHostFixIds();
  if (macFixRunning_ || std::find(ids.begin(), ids.end(), id) == ids.end()) co_return;
  if (id == "macos-dns-servers") {
    for (const auto& entry : changes_->ledger().live()) {
      // Matches the start of the key only. This is the counterpart of the DNS check in
      // applyMacosFix: whichever route changed DNS first, the other holds back while that entry is
      // live.
      if (entry.key.rfind("mac-fix:dns:", 0) == 0) co_return;
    }
  }
  const DateTime startedAt = DateTime::local(clock_.now());
  QElapsedTimer stopwatch;
  stopwatch.start();
  applyingHostFix_ = id;
  hooks_.setLastError(std::nullopt);
  notify();
  hooks_.telemetry("optimization.started", Json{{"trigger", "ai_host_fix"}, {"operation", id}},
                   "info");
  // Declared outside the try block, so applyingHostFix_ stays set through the final saveState and
  // keeps other changes out until then.
  struct HostFixDone {
    OptimizationController* self;
    ~HostFixDone() {
      self->applyingHostFix_.reset();
      self->notify();
    }
  } done{this};
  bool cancelled = false;
  std::optional<std::string> failure;
  try {
    // Shared by the three steps and the code after them: the capture step fills it, the rollback
    // writes it back, and the ledger entry stores it as the earlier value. While it is empty, the
    // rollback does nothing.
    auto captured = std::make_shared<std::optional<std::string>>();
    OptimizationGuard::Step captureStep = [this, id, captured]() -> QCoro::Task<void> {
      *captured = co_await macosCommands_->capture(id);
    };
    OptimizationGuard::Step applyStep = [this, id]() -> QCoro::Task<void> {
      co_await macosCommands_->apply(id);
    };
    OptimizationGuard::Step rollbackStep = [this, id, captured]() -> QCoro::Task<void> {
      if (*captured) co_await macosCommands_->restore(id, **captured);
    };
    const OptimizationOutcome outcome = co_await runGuarded(captureStep, applyStep, rollbackStep);
    co_await detectCurrentSettings();
    lastOutcome_ = outcome;
    const bool applied = outcome.applied && !outcome.rolledBack;
    if (applied && *captured) {
      // The ledger gets the value detection has just read back, not an assumed one. It stays empty
      // when detection did not report this id.
      std::optional<std::string> now;
      if (const auto value = macosSettings_.find(id); value != macosSettings_.end())
        now = value->second;
      changes_->record("mac:" + id, ChangeKind::persistent, ChangeEntrySource::aiDoctor, now,
                       *captured, true, {Json{{"value", **captured}}});
    } else if (!applied) {
      // A failed rollback gets its own code, since the setting may then be left changed. Its
      // message wins over the outcome's own.
      hooks_.setLastError(
          UserFailure(outcome.rollbackFailureMessage ? "rollback_failed" : "optimize_rolled_back",
                      outcome.rollbackFailureMessage.value_or(outcome.message.value_or(""))));
    }
    const auto last = hooks_.lastError();
    const std::optional<std::string> error =
        applied || !last ? std::nullopt : std::optional<std::string>(last->message);
    hooks_.recordOperation(OptimizationOperation{
        false,
        applied,
        startedAt,
        stopwatch.elapsed(),
        applied ? std::nullopt : std::optional<std::string>("optimize_failed"),
        error,
        {}});
    co_await hooks_.saveState();
  } catch (const MacosAuthorizationCancelled&) {
    // Declining the authorization prompt is not treated as a failure: no error is set, nothing is
    // added to the timeline and no state is saved here.
    cancelled = true;
  } catch (const std::exception& error) {
    failure = error.what();
    hooks_.setLastError(UserFailure(operationErrorCode(error), *failure));
    hooks_.reportError(std::current_exception(), Json{{"operation", "macos_host_fix"}});
  }
  // Saved here because co_await is not allowed inside a catch handler.
  if (!cancelled && failure) co_await hooks_.saveState();
}

QCoro::Task<void> OptimizationController::detectMacosSettings() {
  macosSettings_ = co_await macosCommands_->detectSettings();
  std::map<std::string, std::string> values;
  for (const auto& entry : changes_->ledger().live()) {
    const auto parts = parseMacosFixKey(entry.key);
    if (!parts) continue;
    try {
      values[entry.key] =
          co_await macosFixes_->readValue(parts->kind, parts->location, parts->service);
    } catch (const std::exception&) {
      // An entry whose value cannot be read is left out.
    }
  }
  // Swapped in whole after the reads, so code running while they are suspended sees the previous
  // complete set, not a half-filled one.
  macosFixValues_ = std::move(values);
  reconcileChanges();
  notify();
}

QCoro::Task<std::optional<std::string>> OptimizationController::undoMacosSetting(
    ChangeEntry entry) {
  if (!onMacos()) co_return std::optional<std::string>("unknown_change");
  if (!entry.before) co_return std::optional<std::string>("no_saved_value");
  try {
    // Drops the four characters of "mac:", so "mac:macos-dns-servers" becomes "macos-dns-servers",
    // the id that applyMacosHostFix recorded.
    co_await macosCommands_->restore(entry.key.substr(4), *entry.before);
  } catch (const MacosAuthorizationCancelled&) {
    // A returned text means the entry was not put back. Only cancellation is turned into one here;
    // other exceptions reach the caller.
    co_return std::optional<std::string>("cancelled");
  }
  co_await detectCurrentSettings();
  co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> OptimizationController::undoMacosFix(ChangeEntry entry) {
  if (!onMacos()) co_return std::optional<std::string>("unknown_change");
  if (macFixRunning_ || applyingHostFix_) co_return std::optional<std::string>("busy");
  const auto parts = parseMacosFixKey(entry.key);
  if (!parts) co_return std::optional<std::string>("unknown_change");
  macFixRunning_ = true;
  notify();
  MacosRunningFlag running{macFixRunning_, [this] { notify(); }};
  try {
    const std::string present =
        co_await macosFixes_->readValue(parts->kind, parts->location, parts->service);
    // Already back at the saved value, so the undo succeeds without writing.
    if (entry.before && present == *entry.before) co_return std::nullopt;
    // The undo overwrites only a value the ledger knows. With before A, applied B and no current
    // value, finding B restores A, while finding C returns "changed_since" and leaves C alone.
    const std::optional<std::string> expected = entry.current ? entry.current : entry.applied;
    if (!entry.before || !expected || present != *expected)
      co_return std::optional<std::string>("changed_since");
    co_await macosFixes_->write(parts->kind, parts->location, parts->service, present,
                                *entry.before);
    // Read again because success is judged by what the system now reports, not by the write having
    // returned.
    const std::string after =
        co_await macosFixes_->readValue(parts->kind, parts->location, parts->service);
    if (after == *entry.before) co_return std::nullopt;
    co_return std::optional<std::string>("macOS did not report the restored setting.");
  } catch (const MacosAuthorizationCancelled&) {
  }
  // Reached only after a cancelled authorization; the other paths have returned or thrown.
  co_return std::optional<std::string>("cancelled");
}

}  // namespace lanternwick
