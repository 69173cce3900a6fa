#pragma once

#include "app/features/monitoring/ui/watch_week_chart.h"
#include "app/features/monitoring/watch_view_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

class AppLocalizations;

// A button's action that saves a file and then says where it went ("Saved to … · Open folder")
// in the window that holds `anchor` (set once the button exists); when nothing was written, the
// model's recorded reason.
std::function<void()> watchSaveAction(WatchViewModel& model,
                                      std::function<QCoro::Task<std::optional<std::string>>()> save,
                                      std::shared_ptr<QPointer<QWidget>> anchor);
// The same for a save that writes several files: every one is named.
std::function<void()> watchSaveAction(
    WatchViewModel& model,
    std::function<QCoro::Task<std::optional<std::vector<std::string>>>()> save,
    std::shared_ptr<QPointer<QWidget>> anchor);

// The reports heading with the weekly report's status, headline and export actions.
QWidget* watchReportsHero(WatchViewModel& model, const AppLocalizations& s, bool compact);
// The report's five figures; every column an em dash without a report.
QWidget* watchReportMetrics(WatchViewModel& model, const AppLocalizations& s,
                            const std::optional<WeeklyReport>& report,
                            const WatchReportStats* stats, const DateTime& now, bool compact);
// What a report holds, the week it is built from, and the last exported report.
QWidget* watchReportsDetail(WatchViewModel& model, const AppLocalizations& s, bool compact,
                            const std::optional<WeeklyReport>& report,
                            const WatchReportStats* stats, const DateTime& now);

}  // namespace lanternwick
