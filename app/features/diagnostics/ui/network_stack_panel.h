#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

class AppLocalizations;

struct NetworkStackPanelInputs {
  bool windows = false;
  bool reading = false;
  bool readFailed = false;
  // Empty while the consent is not granted.
  std::vector<std::string> evidenceLines;
  std::function<void()> read;
  bool compact = false;
};

// This computer's network status for the AI doctor: what is read, the read button and the lines
// the AI doctor will read with the next message. Stateless.
class NetworkStackPanel : public QWidget {
 public:
  NetworkStackPanel(const AppLocalizations& strings, NetworkStackPanelInputs inputs,
                    QWidget* parent = nullptr);
};

// Asks whether the AI doctor may read this computer's network status: true (allow), false
// (deny) or none when the dialog was dismissed without a choice.
QCoro::Task<std::optional<bool>> askNetworkStackConsent(QPointer<QWidget> context);

}  // namespace lanternwick
