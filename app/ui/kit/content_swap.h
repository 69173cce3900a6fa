#pragma once

#include "app/ui/kit/desktop_ui_support.h"

#include <QLayout>
#include <QPointer>
#include <QWidget>

namespace lanternwick {

// Puts a screen's freshly built content in place of the previous one (or adds it the first
// time); the old content is retired with `owner`, so nothing it listens to outlives it.
inline void swapContent(QLayout& layout, QPointer<QWidget>& content, QWidget* next, QObject* owner) {
  if (content) {
    delete layout.replaceWidget(content, next);
    retireWidget(content, owner);
  } else {
    layout.addWidget(next);
  }
  content = next;
  content->show();
}

}  // namespace lanternwick
