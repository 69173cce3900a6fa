// The box with the last Boost run's result.

#include "app/features/system_settings/ui/boost_result_box.h"

#include "app/core/rounding.h"
#include "app/features/system_settings/ui/boost_item_texts.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <string>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// Sets an object name only when one is given, so labels without one, such as the box's title, keep
// Qt's empty default.
StyledText* resultText(const QString& text, const TextStyle& style, const QString& name = {}) {
  auto* label = styledText(text, style);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

}  // namespace

// The sections are stacked in a parentless column first, and the frame is created only once
// something was added. The result is therefore null for a run with nothing to report, and
// otherwise a box without a parent that the caller has to place.
QWidget* boostResultBox(const AppLocalizations& s, const BoostRun& run,
                        BoostResultActions actions) {
  auto lines = column(new QWidget);
  bool any = false;
  // Puts 8 between two sections but none above the first. It also records that something was
  // added, so a new section has to call it before adding its lines; otherwise a run with only that
  // section would end in the null return below.
  auto gap = [&] {
    if (any) lines.space(8);
    any = true;
  };
  const TextStyle body = LanternwickType::bodyPanel();
  // Both readings are needed: a run with just one counts as not measured. An automatic run without
  // both adds no line here, though the sections below may still appear.
  if (run.before && run.after) {
    gap();
    lines.add(resultText(
        qs(s.boostResultBeforeAfter(std::to_string(roundHalfAwayFromZero(run.before->riseMs())),
                                    std::to_string(roundHalfAwayFromZero(run.after->riseMs())))),
        body, QStringLiteral("boost-result")));
    // The verdict comes from the run, not from the rounded figures above it: 12.4 and 11.6 both
    // print as 12. It can also be absent, which leaves the two numbers on their own.
    if (const auto verdict = run.verdict()) {
      const QString text = *verdict == BoostVerdict::improved      ? qs(s.boostVerdictImproved())
                           : *verdict == BoostVerdict::withinNoise ? qs(s.boostVerdictNoise())
                                                                   : qs(s.boostVerdictWorse());
      lines.add(resultText(
          text, body.withColor(*verdict == BoostVerdict::improved ? C::good : C::textMuted),
          QStringLiteral("boost-result-verdict")));
    }
  } else if (!run.automatic) {
    gap();
    // "The changes were still applied" only when something was: a run whose every item failed
    // says so, right above the failed items.
    lines.add(resultText(
        qs(run.applied.empty() ? s.boostNoMeasurementNothingApplied() : s.boostNoMeasurement()),
        body, QStringLiteral("boost-result-no-measurement")));
  }
  if (run.shaperDidNotHelp()) {
    gap();
    lines.add(
        resultText(qs(s.boostShaperNotHelped()), body, QStringLiteral("boost-shaper-not-helped")));
    auto buttons = row(new QWidget);
    auto* off = new KitButton(KitButton::Kind::text, qs(s.boostTurnOffShaper()), QIcon(),
                              std::move(actions.turnOffShaper), 32);
    off->setObjectName(QStringLiteral("boost-turn-off-shaper"));
    auto* guide =
        new KitButton(KitButton::Kind::text, qs(s.boostRouterGuide()),
                      glyphIcon(KitGlyph::openInNew), std::move(actions.openRouterGuide), 32);
    guide->setObjectName(QStringLiteral("boost-router-guide"));
    buttons.add(off).space(8).add(guide).stretch();
    lines.add(buttons.widget());
  }
  // All failure lines form one section, so the gap comes before the first line only. Three lines
  // give one "boost-failed-items" followed by two "boost-failure-detail".
  const QStringList failures = boostFailureLines(s, run);
  for (int i = 0; i < failures.size(); ++i) {
    if (i == 0) gap();
    lines.add(resultText(
        failures[i], body.withColor(C::bad),
        i == 0 ? QStringLiteral("boost-failed-items") : QStringLiteral("boost-failure-detail")));
  }
  if (const auto needing = run.needingAdmin(); !needing.empty()) {
    gap();
    auto* more = new SecondaryAction(qs(s.boostRelaunchForMore(static_cast<int>(needing.size()))),
                                     shellGlyphIcon(ShellGlyph::verified),
                                     std::move(actions.relaunchForMore), 44);
    more->setObjectName(QStringLiteral("boost-relaunch-for-more"));
    lines.add(more, 0, Qt::AlignLeft);
  }
  // The column has no parent yet, so it has to be deleted here or it would leak.
  if (!any) {
    delete lines.widget();
    return nullptr;
  }
  auto* box = new FrameBox(lwColor(C::inset), lwColor(C::border), LanternwickSpacing::radiusSmall);
  box->setObjectName(QStringLiteral("boost-result-box"));
  auto content = column(box);
  content.boxLayout()->setContentsMargins(16, 14, 16, 14);
  content.add(resultText(qs(s.boostResultTitle()), LanternwickType::cardTitle())).space(8);
  content.add(lines.widget());
  return box;
}

}  // namespace lanternwick
