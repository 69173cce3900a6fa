#include "app/features/monitoring/alert_texts.h"

#include "app/core/rounding.h"
#include "app/l10n/number_text.h"

namespace lanternwick {

std::string alertLabelIn(MonitorAlertKind kind, const AppLocalizations& s) {
  switch (kind) {
    case MonitorAlertKind::latencyDegraded: return s.sentraneAlertLatency();
    case MonitorAlertKind::bufferbloatRegressed: return s.sentraneAlertBufferbloat();
    case MonitorAlertKind::throughputDropped: return s.sentraneAlertThroughput();
    case MonitorAlertKind::packetLoss: return s.sentraneAlertLoss();
    case MonitorAlertKind::connectionUnreachable: break;
  }
  return s.sentraneAlertUnreachable();
}

std::string alertDetailIn(const MonitorAlert& alert, const AppLocalizations& s) {
  const std::string locale = s.localeName();
  switch (alert.kind) {
    case MonitorAlertKind::latencyDegraded:
    case MonitorAlertKind::bufferbloatRegressed:
      return s.notifAlertUsually(
          std::to_string(roundHalfAwayFromZero(alert.value)) + " " + s.unitMilliseconds(),
          std::to_string(roundHalfAwayFromZero(alert.baselineValue)) + " " + s.unitMilliseconds());
    case MonitorAlertKind::throughputDropped:
      return s.notifAlertUsually(localeDecimal(alert.value, 1, locale) + " " + s.unitMbps(),
                                 localeDecimal(alert.baselineValue, 1, locale) + " " + s.unitMbps());
    case MonitorAlertKind::packetLoss:
      return localePercent(alert.value, 1, locale);
    case MonitorAlertKind::connectionUnreachable:
      break;
  }
  return alert.message;
}

std::string incidentTitleIn(const Incident& incident, const AppLocalizations& s) {
  if (incident.kinds.empty()) return s.sentraneIncidentRecorded();
  std::string text;
  for (const auto kind : incident.kinds) {
    if (!text.empty()) text += " \u00B7 ";
    text += alertLabelIn(kind, s);
  }
  return text;
}

std::string liveIncidentTitleIn(const LiveIncident& incident, const AppLocalizations& s) {
  const std::string& level = incident.level;
  if (level == "repeated") return s.sentraneLiveRepeatedSpikes();
  if (level == "sustained") return s.sentraneLiveSustainedLatency();
  if (level == "unresponsive") return s.sentraneLiveTargetNotResponding();
  return incident.failedProbes > 0 ? s.sentraneLiveIsolatedFailure() : s.sentraneLiveIsolatedSpike();
}

}  // namespace lanternwick
