#pragma once

#include "app/features/system_settings/fix_view_model.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace lanternwick {

class AppLocalizations;

// One guided macOS fix (DNS or the preferred connection): Measure shows the review and what it
// proposes, Apply writes it and shows the latency before and after. Shown on macOS only; the
// controller refuses both steps elsewhere.
class MacosFixPanel : public QWidget {
 public:
  MacosFixPanel(FixViewModel& model, MacosFixKind kind, QWidget* parent = nullptr);
  ~MacosFixPanel() override;

  // The end of a step: the review and outcome to show, and whether the step failed.
  void setState(std::optional<MacosFixReview> review, std::optional<MacosFixOutcome> outcome,
                bool failed);

 private:
  void rebuild();
  QWidget* build(const AppLocalizations& s);
  void run(bool apply);

  FixViewModel& model_;
  MacosFixKind kind_;
  std::optional<MacosFixReview> review_;
  std::optional<MacosFixOutcome> outcome_;
  bool busy_ = false;
  bool failed_ = false;
  QWidget* content_ = nullptr;
  ChangeSource::ListenerId listener_ = 0;
};

}  // namespace lanternwick
