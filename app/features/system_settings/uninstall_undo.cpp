/*
 * Runs the undo of all Fix changes on behalf of the uninstaller and turns the result into an exit
 * code and printable lines, stopping before any undo when the ledger cannot be read.
 */
#include "app/features/system_settings/uninstall_undo.h"

namespace lanternwick {

int UninstallUndoReport::exitCode() const {
  if (!ledgerRead) return 1;
  return notUndone.empty() ? 0 : 2;
}

std::string UninstallUndoReport::text() const {
  if (!ledgerRead) return "The record of Fix changes could not be read; nothing was undone.\n";
  std::string out = "Fix changes undone: " + std::to_string(undone) + "\n";
  for (const auto& [key, why] : notUndone) out += "Not undone: " + key + " (" + why + ")\n";
  return out;
}

QCoro::Task<UninstallUndoReport> undoChangesForUninstall(ChangesController& changes) {
  UninstallUndoReport report;
  if (!changes.loaded()) co_await changes.load();
  const LedgerFileState state = changes.fileState();
  if (!changes.loaded() || state == LedgerFileState::unreadable ||
      state == LedgerFileState::stuck) {
    report.ledgerRead = false;
    co_return report;
  }
  // Taken before undoAll works on the ledger, so the skipped entries reported below are those that
  // stood at the start.
  const UndoAllPlan plan = changes.ledger().undoAllPlan();
  const UndoResult result = co_await changes.undoAll();
  report.undone = static_cast<int>(result.undone.size());
  for (const std::string& key : result.failed) {
    // An entry that is not found or holds no failure text is listed with the plain reason
    // "failed".
    const ChangeEntry* entry = changes.ledger().find(key);
    report.notUndone.emplace_back(
        key, entry && entry->failure ? *entry->failure : std::string("failed"));
  }
  for (const ChangeEntry& entry : plan.skipped) {
    report.notUndone.emplace_back(entry.key, "changed since Lanternwick set it");
  }
  co_await changes.flush();
  co_return report;
}

}  // namespace lanternwick
