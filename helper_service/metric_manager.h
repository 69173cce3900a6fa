#pragma once

#include "helper_service/helper_log.h"
#include "helper_service/interface_table.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lanternwick {

// What an adapter had before the service first changed its metric.
struct SavedMetric {
  std::uint64_t luid = 0;
  std::int32_t family = 0;
  bool wasAutomatic = false;
  std::uint32_t metric = 0;
};

// Why a metric request failed: a stable code the program turns into its own words, and the
// service's sentence for readers without them. Both empty on success.
struct MetricFailure {
  std::string code;
  std::string message;
  bool failed() const { return !message.empty(); }
};

// Gives one connected Ethernet or Wi-Fi adapter a fixed interface metric, lists the adapters it
// changed and puts them back, keeping the originals in "metrics.txt" across restarts.
class MetricManager {
 public:
  MetricManager(std::filesystem::path file, InterfaceTable& table, HelperLog& log)
      : file_(std::move(file)), table_(table), log_(log) {}

  MetricFailure setMetric(std::int32_t index, std::int32_t metric);
  MetricFailure restore();
  std::string listJson();

  // The records that can be read. Lines that cannot be read stay in the file: every save writes
  // them back unchanged after the records, so no adapter's original is ever lost to a bad line.
  std::vector<SavedMetric> load() const;
  // False when the file could not be read (a link, too large...): it is then left as it is.
  bool save(const std::vector<SavedMetric>& records) const;
  const std::filesystem::path& filePath() const { return file_; }

 private:
  struct Contents {
    bool readable = true;
    std::vector<SavedMetric> records;
    std::vector<std::string> unreadLines;
  };
  Contents read() const;

  std::filesystem::path file_;
  InterfaceTable& table_;
  HelperLog& log_;
  std::mutex mutex_;
};

}  // namespace lanternwick
