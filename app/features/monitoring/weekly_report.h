#pragma once

#include "app/core/clock.h"
#include "app/features/monitoring/incident_models.h"
#include "app/features/monitoring/windows_network_event_service.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>

namespace lanternwick {

// The last seven days summed up; computed afresh whenever it is needed.
struct WeeklyReport {
  DateTime periodStart;
  DateTime periodEnd;
  int tests = 0;
  double typicalDownloadMbps = 0;
  double typicalUploadMbps = 0;
  double typicalIdleLatencyMs = 0;
  int testsWithPacketLoss = 0;
  int incidents = 0;
  int networkChanges = 0;
  BufferbloatGrade mostCommonGrade = BufferbloatGrade::aPlus;
  std::string mostCommonGradeLabel() const;
  // Reports of one or two tests are marked preliminary when written out.
  bool preliminary() const { return tests <= 2; }

  // None when no test lies in the seven days before `now`.
  static std::optional<WeeklyReport> from(const std::vector<ConnectionTestResult>& history,
                                          const std::vector<std::shared_ptr<const Incident>>& incidents,
                                          const std::vector<NetworkChangeNotice>& networkChanges,
                                          const DateTime& now);
  std::string toMarkdown() const;
  // A self-contained page; every text from outside is escaped.
  std::string toHtml() const;
  std::string baseName() const;
};

// "YYYY-MM-DD" of the local calendar date.
std::string localDateText(const DateTime& time);
std::string escapeHtml(const std::string& text);

class WeeklyReportDeliveryStore {
 public:
  virtual ~WeeklyReportDeliveryStore() = default;
  virtual std::optional<DateTime> lastDeliveredAt() = 0;
  // Throws std::runtime_error when the time cannot be written.
  virtual void markDelivered(const DateTime& at) = 0;
};

// "weekly-report-delivery.txt": one UTC ISO-8601 time, written atomically.
class FileWeeklyReportDeliveryStore final : public WeeklyReportDeliveryStore {
 public:
  explicit FileWeeklyReportDeliveryStore(std::filesystem::path folder);
  std::optional<DateTime> lastDeliveredAt() override;
  void markDelivered(const DateTime& at) override;

 private:
  std::filesystem::path path_;
};

class WeeklyReportService {
 public:
  explicit WeeklyReportService(std::unique_ptr<WeeklyReportDeliveryStore> store)
      : store_(std::move(store)) {}
  bool shouldDeliver(const WeeklyReport& report);
  void markDelivered(const WeeklyReport& report);
  // Writes "<base>.md" and "<base>.html" into `folder` (created when missing); returns the
  // Markdown file's path; throws std::runtime_error naming what could not be written.
  std::filesystem::path exportReport(const WeeklyReport& report,
                                     const std::filesystem::path& folder);

 private:
  std::unique_ptr<WeeklyReportDeliveryStore> store_;
};

}  // namespace lanternwick
