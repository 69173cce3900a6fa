#pragma once

#include "app/features/system_settings/changes_controller.h"

#include <QCoroTask>

#include <string>
#include <utility>
#include <vector>

namespace lanternwick {

// What became of the Fix changes still in place when the uninstaller asked for them to be undone.
struct UninstallUndoReport {
  bool ledgerRead = true;
  int undone = 0;
  // Each change left in place: its key and why (the undo's failure, or changed since).
  std::vector<std::pair<std::string, std::string>> notUndone;

  // 0 when nothing is left in place, 2 when some change is, 1 when the record could not be read.
  int exitCode() const;
  // The lines the uninstaller shows: a count, then one line per change left in place.
  std::string text() const;
};

// Undoes every Fix change still in place with the program's own "Undo all" (the same plan and
// the same undo of each entry, which marks the record), and waits until the record is written.
// Changes that something else changed since are left as they are and listed.
QCoro::Task<UninstallUndoReport> undoChangesForUninstall(ChangesController& changes);

}  // namespace lanternwick
