#pragma once

#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/view_state.h"

#include <QLayout>
#include <QPointer>
#include <QWidget>

#include <type_traits>

namespace lanternwick {

// Puts a screen's freshly built content in place of the previous one (or adds it the first
// time); the old content is retired with `owner`, so nothing it listens to outlives it. What the
// user did to the old content (scroll positions, opened cards, typed text) carries over, so a
// rebuild neither jumps nor forgets.
template <typename Content>
void swapContent(QLayout& layout, QPointer<Content>& content, std::type_identity_t<Content>* next,
                 QObject* owner) {
  if (content) {
    const ViewState state = ViewState::capture(*content);
    delete layout.replaceWidget(content, next);
    retireWidget(content, owner);
    content = next;
    content->show();
    state.restore(*content);
    return;
  }
  layout.addWidget(next);
  content = next;
  content->show();
}

}  // namespace lanternwick
