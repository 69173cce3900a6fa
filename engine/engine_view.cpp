#include "engine/engine_view.h"

#include <QImage>
#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <utility>

namespace lanternwick {

namespace {

// Rows of the hidden frame drawn at a time: 1280 pixels wide, about 120 pages of image.
constexpr int kHiddenFrameBandHeight = 96;

}  // namespace

EngineView::EngineView(QSize size, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setFocusPolicy(Qt::StrongFocus);
  if (size.isValid()) resize(size);
}

EngineView::~EngineView() = default;

void EngineView::setContent(QWidget* content) {
  if (content == content_) return;
  if (QWidget* previous = content_.data()) {
    layout()->removeWidget(previous);
    previous->hide();
    previous->deleteLater();
  }
  content_ = content;
  if (content != nullptr) {
    layout()->addWidget(content);
    setFocusProxy(content);
  } else {
    setFocusProxy(nullptr);
  }
  scheduleFrame();
}

void EngineView::addNextFrameCallback(std::function<void()> callback) {
  if (!callback) return;
  nextFrameCallbacks_.push_back(std::move(callback));
  scheduleFrame();
}

void EngineView::scheduleFrame() {
  if (frameScheduled_ || content_.isNull() || nextFrameCallbacks_.empty()) return;
  frameScheduled_ = true;
  QTimer::singleShot(0, this, [this] { renderFrame(); });
}

void EngineView::renderFrame() {
  frameScheduled_ = false;
  if (content_.isNull()) return;  // the callbacks wait for content
  layout()->activate();
  if (isVisible()) {
    repaint();
  } else {
    QSize frameSize = size();
    if (frameSize.isEmpty()) frameSize = sizeHint().expandedTo(QSize(1, 1));
    // Drawn band by band into one small image. A whole frame's fresh image took a page fault per
    // 4 KiB at its first touch (about 900 at 1280 x 720), dearer than the painting; what the
    // frame is for (layouts settled, glyphs rasterised into their caches, then the callbacks)
    // is the same.
    QImage band(frameSize.width(), std::min(kHiddenFrameBandHeight, frameSize.height()),
                QImage::Format_ARGB32_Premultiplied);
    for (int top = 0; top < frameSize.height(); top += band.height()) {
      band.fill(Qt::transparent);
      render(&band, QPoint(), QRegion(0, top, band.width(), band.height()));
    }
  }
  // Callbacks added while these run wait for the frame after this one. A callback may delete
  // the view, so nothing touches `this` once they start.
  auto callbacks = std::exchange(nextFrameCallbacks_, {});
  for (auto& callback : callbacks) {
    try {
      callback();
    } catch (const std::exception& error) {
      qWarning("Next-frame callback threw: %s", error.what());
    } catch (...) {
      qWarning("Next-frame callback threw");
    }
  }
}

}  // namespace lanternwick
