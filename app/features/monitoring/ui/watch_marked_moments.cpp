/*
 * Builds the card for the model's symptom marker: when it was set, the measurements that preceded
 * it, and the buttons to retest or clear it. The card is a snapshot: the model is read while the
 * widget is built and nothing here subscribes to changes, so the caller has to build a new card
 * after the marker changes. Clicks go back through a captured model pointer, so the model must
 * outlive the card. Without a marker the result part stays unset and the empty text is what the
 * card has to show.
 */
#include "app/features/monitoring/ui/watch_marked_moments.h"
#include "app/l10n/number_text.h"

#include "app/core/background_work.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QDateTime>
#include <QLocale>

namespace lanternwick {

namespace {

using WatchC = LanternwickColors;

QString watchDateTime(const std::optional<DateTime>& time) {
  // A time that is absent or could not be parsed becomes an em dash, so its row can still show the
  // figures.
  if (!time) return QStringLiteral("\u2014");
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time->instant.time_since_epoch()).count();
  // This overload converts to local time, whatever the DateTime's own zone flag says. The date
  // then follows the default locale, while the clock part is fixed to 24-hour HH:mm.
  const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
  return QLocale().toString(local.date(), QLocale::ShortFormat) + QStringLiteral(" ") +
         local.toString(QStringLiteral("HH:mm"));
}

}  // namespace

QWidget* watchMarkedMoments(WatchViewModel& model, const AppLocalizations& s) {
  WatchViewModel* m = &model;
  ToolCardData data;
  data.title = qs(s.watchMarkedMomentsTitle());
  data.description = qs(s.watchMarkedMomentsQuestion());
  data.actionLabel = qs(s.deskMarkLag());
  data.action = [m] { startDetached(m->markSymptom()); };
  data.emptyText = qs(s.watchMarkedMomentsEmpty());
  const auto& marker = model.symptomMarker();
  if (marker) {
    data.state = ToolCardState::result;
    auto result = column();
    result.add(styledText(
        watchDateTime(marker->at) + QStringLiteral(" \u00B7 ") + qs(s.symptomMarkerRecorded()),
        LanternwickType::listRow()));
    result.space(6);
    result.add(styledText(
        model.symptomMarkerSaved() ? qs(s.symptomMarkerLocal()) : qs(s.symptomMarkerTemporary()),
        LanternwickType::interpretation(), 0, QStringLiteral("watch-marker-saved")));
    result.space(8);
    if (marker->preceding.empty()) {
      result.add(styledText(qs(s.symptomMarkerMissing()), LanternwickType::interpretation()));
    } else {
      result.add(styledText(qs(s.symptomMarkerMeasurements()), LanternwickType::listRow()));
      for (const auto& entry : marker->preceding) {
        // The key is tested before it is read, because a const JSON object must not be indexed
        // with a missing key. A missing or non-numeric value shows as a dash, so it cannot be
        // mistaken for a measured 0.0.
        auto number = [&entry](const char* key) {
          return entry.contains(key) && entry[key].is_number()
                     ? localeDecimal(entry[key].get<double>(), 1)
                     : QStringLiteral("\u2014");
        };
        const auto at = entry.contains("at") && entry["at"].is_string()
                            ? parseIso8601(entry["at"].get<std::string>())
                            : std::nullopt;
        result.add(styledText(watchDateTime(at) + QStringLiteral(" \u00B7 \u2193 ") +
                                  number("downRise") + QStringLiteral(" ") +
                                  qs(s.unitMilliseconds()) + QStringLiteral(" \u00B7 \u2191 ") +
                                  number("upRise") + QStringLiteral(" ") + qs(s.unitMilliseconds()),
                              LanternwickType::monoMeta()));
      }
    }
    result.space(8);
    result.add(styledText(qs(s.symptomMarkerBrowser()), LanternwickType::interpretation()));
    auto buttons = row();
    buttons.add(new KitButton(
        KitButton::Kind::text, qs(s.symptomMarkerRetest()), QIcon(),
        [m] { m->openSymptomRetest(); }, 36));
    // Text buttons carry no padding of their own: the gap keeps the two labels apart.
    buttons.space(20);
    buttons.add(new KitButton(
        KitButton::Kind::text, qs(s.careClearButton()), QIcon(),
        [m] { startDetached(m->clearSymptomMarker()); }, 36));
    buttons.stretch();
    result.add(buttons.widget());
    // The flag is read while the card is built, so this warning comes or goes with the next card.
    if (!model.symptomRetestOpened()) {
      result.add(styledText(qs(s.symptomMarkerOpenFailed()),
                            LanternwickType::interpretation().withColor(WatchC::warning), 0,
                            QStringLiteral("watch-marker-open-failed")));
    }
    data.result = result.widget();
  }
  auto* card = new ToolCard(std::move(data));
  card->setObjectName(QStringLiteral("watch-marked-moments"));
  return card;
}

}  // namespace lanternwick
