#pragma once

#include "app/features/diagnostics/gateway_stall_result.h"
#include "app/features/diagnostics/router_probe_models.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

class AppLocalizations;

struct RouterCheckPanelInputs {
  bool running = false;
  double progress = 0;
  std::optional<RouterProbeResult> probe;
  std::optional<GatewayStallResult> stall;
  // None while a router check or a connection test runs.
  std::function<void()> run;
  bool compact = false;
};

// One line of the findings list.
struct RouterFinding {
  std::string head;
  std::string body;
  bool problem = false;
};

// The stall finding (when measured) and the router insights (when the probe ran), problems
// first, each group in its own order.
std::vector<RouterFinding> routerCheckFindings(const AppLocalizations& s,
                                               const std::optional<RouterProbeResult>& probe,
                                               const std::optional<GatewayStallResult>& stall);
// A stall table cell: one decimal below 10 ms, else whole ms; "—" without a value.
std::string routerStallMs(const std::optional<double>& ms);

// The router check: intro, run button with progress, findings, the stall table and the router
// facts, with the caveat that some settings only show on the router's own page. Stateless.
class RouterCheckPanel : public QWidget {
 public:
  RouterCheckPanel(const AppLocalizations& strings, RouterCheckPanelInputs inputs,
                   QWidget* parent = nullptr);
};

}  // namespace lanternwick
