#include "app/features/monitoring/alert_texts.h"

#include "app/core/rounding.h"
#include "app/core/text.h"
#include "app/l10n/number_text.h"

#include <algorithm>
#include <cctype>

namespace lanternwick {

std::string alertLabelIn(MonitorAlertKind kind, const AppLocalizations& s) {
  switch (kind) {
    case MonitorAlertKind::latencyDegraded:
      return s.sentraneAlertLatency();
    case MonitorAlertKind::bufferbloatRegressed:
      return s.sentraneAlertBufferbloat();
    case MonitorAlertKind::throughputDropped:
      return s.sentraneAlertThroughput();
    case MonitorAlertKind::packetLoss:
      return s.sentraneAlertLoss();
    case MonitorAlertKind::connectionUnreachable:
      break;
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
      return s.notifAlertUsually(
          localeDecimal(alert.value, 1, locale) + " " + s.unitMbps(),
          localeDecimal(alert.baselineValue, 1, locale) + " " + s.unitMbps());
    case MonitorAlertKind::packetLoss:
      return localePercent(alert.value, 1, locale);
    case MonitorAlertKind::connectionUnreachable:
      break;
  }
  // The monitor's own sentence is English; the notification says it in the catalogue's words.
  return s.notifAlertUnreachableDetail();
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
  return incident.failedProbes > 0 ? s.sentraneLiveIsolatedFailure()
                                   : s.sentraneLiveIsolatedSpike();
}

std::string rootCauseNameIn(RootCause cause, const AppLocalizations& s) {
  switch (cause) {
    case RootCause::isp:
      return s.rootCauseIsp();
    case RootCause::wifi:
      return s.rootCauseWifi();
    case RootCause::dns:
      return s.rootCauseDns();
    case RootCause::routerGateway:
      return s.rootCauseRouter();
    case RootCause::localCongestion:
      return s.rootCauseLocalCongestion();
    case RootCause::localDevice:
      break;
  }
  return s.rootCauseLocalDevice();
}

std::string rootCauseSummaryIn(const RootCauseAnalysis& analysis, const AppLocalizations& s) {
  const auto* first = analysis.primary();
  if (first == nullptr) return s.rootCauseSummaryNone();
  const std::string cause = rootCauseNameIn(first->cause, s);
  switch (first->confidence) {
    case CauseConfidence::high:
      return s.rootCauseSummaryHigh(cause);
    case CauseConfidence::medium:
      return s.rootCauseSummaryMedium(cause);
    case CauseConfidence::low:
      break;
  }
  return s.rootCauseSummaryLow(cause);
}

namespace {

// The interface type as the results record it ("wifi", "WiFi", "ethernet" ...); empty when the
// type is not one of the three named kinds.
std::string noticeInterfaceKind(const std::optional<std::string>& type, const AppLocalizations& s) {
  std::string lower = type.value_or("");
  lower = text::asciiLower(lower);
  if (lower == "wifi") return s.networkKindWifi();
  if (lower == "ethernet") return s.networkKindEthernet();
  if (lower == "cellular") return s.networkKindCellular();
  return {};
}

}  // namespace

std::string networkChangeSummaryIn(const NetworkChangeNotice& notice, const AppLocalizations& s) {
  const std::string from = noticeInterfaceKind(notice.fromInterface, s);
  const std::string to = noticeInterfaceKind(notice.toInterface, s);
  if (from == to) {
    return from.empty() ? s.networkChangeOtherNetwork() : s.networkChangeSameKind(from);
  }
  return s.networkChangeFromTo(from.empty() ? s.networkKindUnknown() : from,
                               to.empty() ? s.networkKindUnknown() : to);
}

}  // namespace lanternwick
