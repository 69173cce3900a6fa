#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace lanternwick {

class KitButton;
class StyledText;

enum class ToolCardState { empty, lowSample, error, running, result };

struct ToolCardFixLink {
  QString label{};
  std::function<void()> callback{};
};

struct ToolCardData {
  QString title{};
  QString description{};
  ToolCardState state = ToolCardState::empty;
  QString actionLabel{};
  std::function<void()> action{};
  QString emptyText{};
  QString lowSampleText{};
  std::optional<QString> errorText{};     // required in the error state
  std::optional<QString> runningLabel{};  // falls back to the action label
  QWidget* progressSteps = nullptr;       // shown while running
  QWidget* result = nullptr;              // required in the result state
  QWidget* resultDetails = nullptr;
  std::optional<ToolCardFixLink> fixLink{};
  // The catalogue's "Try again" (`deskTryAgain`): the action's label in the error state.
  QString tryAgainLabel{};
};

// A diagnostic tool: title and description with its action at the right, then the message of
// its state, its progress while running, or its result. Takes ownership of the widgets given.
class ToolCard : public QWidget {
 public:
  explicit ToolCard(ToolCardData data, QWidget* parent = nullptr);

  ToolCardState state() const { return state_; }
  // The action button (none while running); the owner gives it focus as it needs.
  KitButton* actionButton() const { return actionButton_; }
  StyledText* messageText() const { return message_; }
  KitButton* fixLinkButton() const { return fixLink_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ToolCardState state_;
  KitButton* actionButton_ = nullptr;
  StyledText* message_ = nullptr;
  KitButton* fixLink_ = nullptr;
};

// A small indeterminate circular progress indicator in the accent.
class CircularProgress : public QWidget {
 public:
  explicit CircularProgress(int size = 14, double stroke = 2, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int size_;
  double stroke_;
  int angle_ = 0;
  int timer_ = 0;
};

}  // namespace lanternwick
