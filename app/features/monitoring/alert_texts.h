#pragma once

#include "app/features/monitoring/incident_models.h"
#include "app/features/monitoring/live_incident.h"
#include "app/features/monitoring/monitor_models.h"
#include "app/features/monitoring/root_cause_analyzer.h"
#include "app/features/monitoring/windows_network_event_service.h"
#include "app/l10n/generated/app_localizations.h"

#include <string>

namespace lanternwick {

// The texts of alerts and incidents in the catalogue's language: what the tray balloon and the
// Watch section show. The English records (Incident::summary, monitorAlertLabel) stay as they
// are for reports and logs.
std::string alertLabelIn(MonitorAlertKind kind, const AppLocalizations& s);
// "41 ms, usually 15 ms", "12,3 Mbps, usually 48,0 Mbps", "1,6 %"; the alert's own message when
// the line is unreachable.
std::string alertDetailIn(const MonitorAlert& alert, const AppLocalizations& s);
// The incident's alert names in the order recorded, joined by " · "; a general sentence when it
// has none.
std::string incidentTitleIn(const Incident& incident, const AppLocalizations& s);
// A live incident's level: "Repeated latency spikes", "Isolated probe failure" ...
std::string liveIncidentTitleIn(const LiveIncident& incident, const AppLocalizations& s);
// A live incident's report in the catalogue's words: what the Watch section shows and copies.
// `LiveIncident::describe` keeps the English report for the AI doctor's evidence. Moments are
// written as the incident's tile writes its start ("2026-12-16 08:34:56.233"), numbers in the
// language's form with the catalogue's unit, and a missing figure without a unit; the recorded
// timeline messages, interruption reasons and snapshot note in the catalogue's words.
std::string liveIncidentReportIn(const LiveIncident& incident, const AppLocalizations& s);
// A live incident's moment as its tile and report write it: local date and time to the
// millisecond, microseconds too when it has them.
std::string liveIncidentMoment(const DateTime& time);
// The root-cause reading of an incident as one sentence: "The evidence suggests your internet
// provider." The analysis keeps its English texts for the AI doctor's evidence.
std::string rootCauseSummaryIn(const RootCauseAnalysis& analysis, const AppLocalizations& s);
// The cause as it reads inside that sentence: "your internet provider", "den Router" ...
std::string rootCauseNameIn(RootCause cause, const AppLocalizations& s);
// The network-change notice's sentence: "Connection changed from Ethernet to Wi-Fi."
std::string networkChangeSummaryIn(const NetworkChangeNotice& notice, const AppLocalizations& s);

}  // namespace lanternwick
