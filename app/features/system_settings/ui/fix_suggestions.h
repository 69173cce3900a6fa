#pragma once

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// One change the AI doctor proposed, ready to show: its setting id, label and the reason given.
struct FixHostFixView {
  std::string operationId;
  std::string label;
  std::string rationale;
};

// "Suggested by AI Doctor": one card per proposal with its Apply button. Applying goes through
// `apply`, which reviews the change with the user first. Buttons are unavailable while a
// proposal is being applied or when applying is not offered (`disabledReason`, shown on top).
class AiSuggestionsBlock : public QWidget {
 public:
  AiSuggestionsBlock(const std::vector<FixHostFixView>& fixes,
                     const std::optional<std::string>& applying,
                     const std::optional<std::string>& disabledReason,
                     std::function<QCoro::Task<void>(std::string operationId)> apply,
                     QWidget* parent = nullptr);
};

// Opens a setting's Windows Settings page (the adapter window for adapter settings); false when
// nothing could be opened.
using OpenSettingAction = std::function<bool(const std::string& settingId)>;

// "More settings to review": five settings the user may want to look at, each with a button
// that opens its Windows Settings page. Opening changes nothing.
class SystemReviewsBlock : public QWidget {
 public:
  explicit SystemReviewsBlock(OpenSettingAction open, QWidget* parent = nullptr);

  // The settings ids in their order.
  static const std::vector<std::string>& settingIds();
};

}  // namespace lanternwick
