#pragma once

#include "app/features/diagnostics/ecn_path_result.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

class AppLocalizations;

// What the ECN check panel shows; the Investigate section fills it at every rebuild.
struct EcnCheckPanelInputs {
  bool pathSupported = false;
  bool running = false;
  std::optional<EcnPathResult> l4s;
  std::optional<EcnPathResult> classic;
  // Runs the check against the section's target at the moment of the press.
  std::function<void()> run;
  bool compact = false;
  bool serverConfigured = false;
  std::optional<EcnServerResult> server;
  bool missingIpv4 = false;
  // Opens the guide page; none when the build names no web site.
  std::function<void()> openGuide;
};

// The texts of the panel's verdict block, chosen from a result; exposed for tests.
struct EcnVerdictTexts {
  QColor color;
  std::string headline;
  std::string explanation;
};
EcnVerdictTexts ecnVerdictTexts(const AppLocalizations& s, const EcnPathResult& result);
// The sentence that compares the classic mark with ECT(1); none when the runs are not comparable.
std::optional<std::string> ecnClassicLine(const AppLocalizations& s, const EcnPathResult& l4s,
                                          const std::optional<EcnPathResult>& classic);

// Whether an ECN mark survives the path: the intro, the run button, the server's answer, the
// verdict of the ECT(1) pass with the classic comparison and the hop table. Stateless.
class EcnCheckPanel : public QWidget {
 public:
  EcnCheckPanel(const AppLocalizations& strings, EcnCheckPanelInputs inputs,
                QWidget* parent = nullptr);
};

}  // namespace lanternwick
