#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QElapsedTimer;

namespace lanternwick {

// Reports the work time of each frame the UI draws, in milliseconds.
class FrameTimingSource {
 public:
  using FrameListener = std::function<void(double workMs)>;
  virtual ~FrameTimingSource() = default;
  virtual void start(FrameListener listener) = 0;
  virtual void stop() = 0;
};

// Qt Widgets has no frame callback, so a frame is measured from Qt's own events: it begins with
// the first update request (the repaint of a window, which lays out and paints its widgets) or
// paint event of an event-loop pass, and ends when the loop comes back to a zero-length timer
// started at that moment, after the paint and the flush to the screen. Several windows repainted
// in one pass count as one frame. Listens to the application's events only between start and
// stop.
class QtFrameTimingSource final : public QObject, public FrameTimingSource {
 public:
  QtFrameTimingSource();
  ~QtFrameTimingSource() override;

  void start(FrameListener listener) override;
  void stop() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FrameListener listener_;
  bool installed_ = false;
  bool inFrame_ = false;
  std::unique_ptr<QElapsedTimer> clock_;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace lanternwick
