#pragma once

// A system-settings backend over plain files for the kill trials: one file per setting in a
// folder, each replaced atomically as the system would replace a value. The change and undo
// run the ledger's real steps; `step(n)` is called between them so a trial can stop the process
// at any one.
#include "app/core/atomic_file_writer.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/system_settings/changes_controller.h"

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick::test {

class FileSettingsBackend {
 public:
  explicit FileSettingsBackend(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::optional<std::string> read(const std::string& key) const {
    return readFileCapped(folder_ / fileName(key), 4096);
  }
  void write(const std::string& key, const std::string& value) const {
    if (!writeFileAtomically(folder_ / fileName(key), value)) {
      throw std::runtime_error("backend write failed");
    }
  }

 private:
  static std::string fileName(const std::string& key) {
    std::string name = key;
    for (char& c : name) {
      if (c == ':') c = '_';
    }
    return name;
  }
  std::filesystem::path folder_;
};

// Puts a change back from the value the ledger kept.
class BackendChangesHost final : public ChangesHost {
 public:
  explicit BackendChangesHost(FileSettingsBackend& backend) : backend_(backend) {}
  QCoro::Task<std::optional<std::string>> undo(ChangeEntry entry) override {
    if (!entry.before) co_return std::optional<std::string>("no_saved_value");
    backend_.write(entry.key, *entry.before);
    co_return std::nullopt;
  }
  QCoro::Task<bool> adminAvailable() override { co_return true; }
  void telemetry(std::string, Json) override {}

 private:
  FileSettingsBackend& backend_;
};

using TrialStep = std::function<void(int)>;

// One change as the optimiser makes it: read the original, write the intent, touch the system,
// check the connection, record what was done.
inline QCoro::Task<void> changeSetting(ChangesController& changes, FileSettingsBackend& backend,
                                       std::string key, std::string value, TrialStep step) {
  co_await changes.load();
  step(1);
  const auto original = backend.read(key);
  step(2);
  const bool written = co_await changes.recordIntent(
      key, ChangeKind::persistent, ChangeEntrySource::optimizer, value, original, true);
  if (!written) throw std::runtime_error("intent not written");
  step(3);
  backend.write(key, value);
  step(4);
  // The connection check would run here.
  step(5);
  changes.record(key, ChangeKind::persistent, ChangeEntrySource::optimizer, value, original, true);
  step(6);
  co_await changes.flush();
  step(7);
}

// Undoes every live change.
inline QCoro::Task<void> undoEverything(ChangesController& changes, TrialStep step) {
  co_await changes.load();
  step(11);
  co_await changes.undoAll();
  step(12);
  co_await changes.flush();
  step(13);
}

}  // namespace lanternwick::test
