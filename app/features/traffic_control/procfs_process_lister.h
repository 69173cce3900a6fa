#pragma once

#include "app/features/traffic_control/process_lister.h"

#include <filesystem>

namespace lanternwick {

// Linux: the processes under /proc. A process's name is the last element of the program it was
// started as (its first argument, split at either kind of slash so that a game run through
// Wine or Proton keeps its Windows name), without ".exe"; a process without arguments (a
// kernel thread) goes by its short name. Reads are bounded; no link is followed.
class ProcFsProcessLister final : public ProcessLister {
 public:
  explicit ProcFsProcessLister(std::filesystem::path root = "/proc") : root_(std::move(root)) {}

  bool listsLinuxPrograms() const override { return true; }

  // Throws ProcessListingFailed when the folder cannot be read.
  QCoro::Task<std::vector<RunningProcess>> list() override;
  QCoro::Task<std::optional<std::string>> commandLineFor(std::int64_t pid) override;

  // The name a process is listed under, from its raw "cmdline" and "comm". Pure.
  static std::string processName(std::string_view cmdline, std::string_view comm);

 private:
  std::filesystem::path root_;
};

}  // namespace lanternwick
