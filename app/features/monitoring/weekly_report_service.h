#pragma once

#include "app/core/clock.h"
#include "app/core/store_file.h"
#include "app/features/monitoring/incident_models.h"
#include "app/features/monitoring/windows_network_event_service.h"
#include "app/features/reports/weekly_report.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>

namespace lanternwick {

// The weekly report of the seven days before `now`; none when no test lies in them.
std::optional<WeeklyReport> weeklyReportFrom(
    const std::vector<ConnectionTestResult>& history,
    const std::vector<std::shared_ptr<const Incident>>& incidents,
    const std::vector<NetworkChangeNotice>& networkChanges, const DateTime& now);

class WeeklyReportDeliveryStore {
 public:
  virtual ~WeeklyReportDeliveryStore() = default;
  // The last delivery, or why there is none (missing: never delivered).
  virtual ReadResult<DateTime> lastDeliveredAt() = 0;
  // Throws std::runtime_error when the time cannot be written.
  virtual void markDelivered(const DateTime& at) = 0;
};

// "weekly-report-delivery.txt": one UTC ISO-8601 time, replaced atomically; a file that holds no
// time is kept aside first, and nothing is written through a link or over a folder at the name.
class FileWeeklyReportDeliveryStore final : public WeeklyReportDeliveryStore {
 public:
  static constexpr std::size_t kMaxBytes = 4096;

  explicit FileWeeklyReportDeliveryStore(std::filesystem::path folder);
  ReadResult<DateTime> lastDeliveredAt() override;
  void markDelivered(const DateTime& at) override;
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  StoreFile file_;
};

class WeeklyReportService {
 public:
  explicit WeeklyReportService(std::unique_ptr<WeeklyReportDeliveryStore> store)
      : store_(std::move(store)) {}
  bool shouldDeliver(const WeeklyReport& report);
  void markDelivered(const WeeklyReport& report);
  // Writes "<base>.md" and "<base>.html" (the report renderer's weekly page) into `folder` (created
  // when missing); returns the Markdown file's path; throws std::runtime_error naming what could
  // not be written.
  std::filesystem::path exportReport(const WeeklyReport& report,
                                     const std::filesystem::path& folder);

 private:
  std::unique_ptr<WeeklyReportDeliveryStore> store_;
};

}  // namespace lanternwick
