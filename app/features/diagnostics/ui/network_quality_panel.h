#pragma once

#include "app/features/network_awareness/network_quality.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace lanternwick {

class AppLocalizations;

struct NetworkQualityPanelInputs {
  // The platform has its own network-quality test; without one the panel says so and offers
  // no run.
  bool offered = false;
  bool running = false;
  std::optional<NetworkQualityResult> result;
  std::function<void()> run;
  bool compact = false;
};

// The figures of the detail line; exposed for tests. `ms` is 60000 / RPM rounded, 0 without a
// responsiveness above 0.
struct NetworkQualityDetail {
  long long ms = 0;
  QString base, down, up;
};
NetworkQualityDetail networkQualityDetail(const NetworkQualityResult& result,
                                          const AppLocalizations& strings);

// The platform's own responsiveness test as a second opinion. Stateless.
class NetworkQualityPanel : public QWidget {
 public:
  NetworkQualityPanel(const AppLocalizations& strings, NetworkQualityPanelInputs inputs,
                      QWidget* parent = nullptr);
};

}  // namespace lanternwick
