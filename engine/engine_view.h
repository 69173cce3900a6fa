#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <vector>

namespace lanternwick {

// The engine's view: the widget that the main program attaches as its window's child content
// and that holds the application code's root widget.
//
// A frame is one complete paint of the view with its content. Next-frame callbacks run once,
// right after the next frame: while the view is shown that is a repaint; while it is hidden
// (the main window stays hidden until the first frame) the frame is rendered off screen. No
// frame is produced before the application code has set its content.
class EngineView : public QWidget {
 public:
  explicit EngineView(QSize size = QSize(), QWidget* parent = nullptr);
  ~EngineView() override;

  // Takes over the application code's root widget; an earlier one is deleted later.
  void setContent(QWidget* content);
  QWidget* content() const { return content_.data(); }

  void addNextFrameCallback(std::function<void()> callback);

 private:
  void scheduleFrame();
  void renderFrame();

  QPointer<QWidget> content_;
  std::vector<std::function<void()>> nextFrameCallbacks_;
  bool frameScheduled_ = false;
};

}  // namespace lanternwick
