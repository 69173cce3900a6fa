/*
 * Times UI frames through an application-wide event filter: the first repaint event opens a frame,
 * and a zero-length timer posted at that moment closes it and passes the work time to the
 * listener.
 */
#include "app/features/device_care/frame_timing_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

namespace lanternwick {

QtFrameTimingSource::QtFrameTimingSource() : clock_(std::make_unique<QElapsedTimer>()) {}

QtFrameTimingSource::~QtFrameTimingSource() {
  stop();
}

void QtFrameTimingSource::start(FrameListener listener) {
  listener_ = std::move(listener);
  if (installed_ || !QCoreApplication::instance()) return;
  QCoreApplication::instance()->installEventFilter(this);
  installed_ = true;
}

void QtFrameTimingSource::stop() {
  if (installed_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeEventFilter(this);
  }
  installed_ = false;
  inFrame_ = false;
  ++*generation_;  // a frame still open reports nothing
  listener_ = {};
}

bool QtFrameTimingSource::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (!inFrame_ && (type == QEvent::UpdateRequest || type == QEvent::Paint)) {
    inFrame_ = true;
    clock_->start();
    const int generation = *generation_;
    std::weak_ptr<int> token = generation_;
    QTimer::singleShot(0, this, [this, generation, token] {
      // A stop and a new start may happen before this timer fires; the changed generation then
      // keeps the old timer from closing a newer frame.
      const auto alive = token.lock();
      if (!alive || *alive != generation || !inFrame_) return;
      inFrame_ = false;
      // Cut to whole microseconds first: 16,654,321 ns becomes 16654 and is reported as 16.654 ms.
      const double workMs = static_cast<double>(clock_->nsecsElapsed() / 1000) / 1000.0;
      if (listener_) listener_(workMs);
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace lanternwick
