#pragma once

#include <QMargins>
#include <QString>
#include <QWidget>

#include <optional>

namespace lanternwick {

class StyledText;

// A titled box: fill `surface`, 1-pixel `border`, corners 10. An optional header line holds the
// title (`panelTitle`, at most 2 lines) and the meta (`monoLabelWide`) at the right; then the
// child; then an optional footer under a rule. Takes ownership of child and footer.
class SurfacePanel : public QWidget {
 public:
  static constexpr int kDefaultPadding = 16;

  SurfacePanel(QWidget* child, std::optional<QString> title = std::nullopt,
               std::optional<QString> meta = std::nullopt, QWidget* footer = nullptr,
               std::optional<QMargins> padding = std::nullopt, QWidget* parent = nullptr);

  StyledText* titleText() const { return title_; }
  StyledText* metaText() const { return meta_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StyledText* title_ = nullptr;
  StyledText* meta_ = nullptr;
};

}  // namespace lanternwick
