/*
 * Builds a card that offers the platform's network-quality test and shows its last outcome,
 * reading everything from the inputs handed to the constructor. Without the test the card holds
 * only its introduction and a notice. With it, a button calls the supplied run function, and a
 * finished result turns into either a responsiveness headline with a detail line or a failure
 * notice. The detail figures come from a separate conversion function, so the wording of numbers
 * stays apart from the layout.
 */
#include "app/features/diagnostics/ui/network_quality_panel.h"
#include "app/l10n/number_text.h"

#include "app/core/rounding.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QVBoxLayout>

namespace lanternwick {
namespace {

// Rounds to tenths before formatting: 93.46 becomes 934.6, then 935, and is shown as 93.5 in the
// locale's notation. A missing value becomes a dash, so it can't be mistaken for a measured zero.
QString nqOneDecimal(std::optional<double> value) {
  if (!value) return QStringLiteral("\u2014");
  return localeDecimal(static_cast<double>(roundHalfAwayFromZero(*value * 10.0)) / 10.0, 1);
}

}  // namespace

NetworkQualityDetail networkQualityDetail(const NetworkQualityResult& r,
                                          const AppLocalizations& s) {
  NetworkQualityDetail d;
  // Round trips per minute turn into milliseconds per round trip: 850 gives 60000 / 850 = 70.6,
  // rounded to 71. The test for a value above zero also keeps the division from ever seeing zero.
  if (r.responsivenessRpm && *r.responsivenessRpm > 0) {
    d.ms = roundHalfAwayFromZero(60000.0 / *r.responsivenessRpm);
  }
  d.base = formatMsWithUnit(r.baseRttMs, s);
  d.down = nqOneDecimal(r.downloadMbps);
  d.up = nqOneDecimal(r.uploadMbps);
  return d;
}

NetworkQualityPanel::NetworkQualityPanel(const AppLocalizations& s, NetworkQualityPanelInputs in,
                                         QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("network-quality-panel"));
  using C = LanternwickColors;
  const TextStyle body = LanternwickType::bodyPanel();
  auto content = column();
  if (in.compact)
    content.add(styledText(qs(s.deskNqTitle()), LanternwickType::panelTitle())).space(6);
  content.add(styledText(qs(s.deskNqIntro()), body));
  if (!in.offered) {
    // Visibly unavailable rather than a button that can never work.
    content.space(10).add(styledText(qs(s.deskNqUnavailable()), body.withColor(C::textMuted), 0,
                                     QStringLiteral("network-quality-unavailable")));
  } else {
    content.space(12);
    auto actions = row();
    // During a run the button gets an empty function, so a press can't start a second run.
    auto* button = new SecondaryAction(qs(in.running ? s.deskNqRunning() : s.deskNqRun()),
                                       glyphIcon(KitGlyph::play),
                                       in.running ? std::function<void()>() : in.run, 40);
    button->setObjectName(QStringLiteral("network-quality-run"));
    actions.add(button);
    if (in.running) actions.space(12).add(new CircularProgress(16, 2), 0, Qt::AlignVCenter);
    actions.stretch();
    content.add(actions.widget());
    // A result still held from before is hidden while a new run is in progress.
    if (in.result && !in.running) {
      const auto& r = *in.result;
      if (r.failure == NetworkQualityFailure::none) {
        if (r.responsivenessRpm) {
          const auto rpm = roundHalfAwayFromZero(*r.responsivenessRpm);
          content.space(12).add(styledText(qs(s.deskNqResponsiveness(rpm, std::to_string(rpm))),
                                           body.withWeight(600).withSize(body.size + 1), 0,
                                           QStringLiteral("network-quality-rpm")));
        }
        const auto d = networkQualityDetail(r, s);
        content.space(4).add(
            styledText(qs(s.deskNqDetail(d.ms, d.base.toStdString(), d.down.toStdString(),
                                         d.up.toStdString())),
                       body.withColor(C::textMuted)));
      } else {
        content.space(12).add(styledText(qs(s.deskNqFailed()), body.withColor(C::caution), 0,
                                         QStringLiteral("network-quality-failed")));
      }
    }
  }
  // The compact form has already put the title inside the content, so the panel gets none;
  // otherwise it would appear twice.
  auto* panel = new SurfacePanel(
      content.widget(), in.compact ? std::nullopt : std::optional<QString>(qs(s.deskNqTitle())),
      in.compact ? std::nullopt : std::optional<QString>(qs(s.deskNqSubtitle())));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel);
}

}  // namespace lanternwick
