#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/features/connection_test/ui/speed_test_support.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "app/ui/kit/text_painting.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace lanternwick {

using namespace speed_test_support;

PhaseRail::PhaseRail(std::vector<TestPhase> phases, const QString& status,
                     const QColor& statusColor, QWidget* action, QWidget* parent)
    : QWidget(parent), phases_(std::move(phases)) {
  setObjectName(QStringLiteral("phase-rail"));
  setMinimumHeight(34);
  auto line = row(this);
  status_ = styledText(status, LanternwickType::monoLabelWide().withColor(statusColor), 1,
                       QStringLiteral("phase-rail-status"));
  status_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  line.add(status_, 0, Qt::AlignVCenter);
  line.space(16);
  for (std::size_t i = 0; i < phases_.size(); ++i) {
    if (i > 0) line.space(10);
    auto* segment = new PhaseSegment(phases_[i]);
    segment->setObjectName(QStringLiteral("phase-segment"));
    // Each segment keeps the width of its label while the row has it, and shares what is left:
    // equal shares cut a long label ("Download-Test") beside a short one ("Ping").
    // (No stretch factor: a stretch shares the row by factors alone, labels or not.)
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    line.add(segment, 0, Qt::AlignVCenter);
  }
  if (action) {
    // The labels give way first: the action keeps its whole size.
    action->setSizePolicy(QSizePolicy::Fixed, action->sizePolicy().verticalPolicy());
    action->setMinimumWidth(action->sizeHint().width());
    line.space(16);
    line.add(action, 0, Qt::AlignVCenter);
  }
}

QString PhaseRail::statusText() const {
  return status_->text();
}

}  // namespace lanternwick
