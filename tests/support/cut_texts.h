#pragma once

#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/text_painting.h"

#include <QStringList>
#include <QWidget>

namespace lanternwick::test {

// The texts under `root` that are shown cut with "…" at the width they were given.
inline QStringList cutTexts(QWidget* root) {
  QStringList cut;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    auto* text = dynamic_cast<StyledText*>(widget);
    if (!text || !text->isVisibleTo(root) || text->width() <= 0) continue;
    if (WrappedText(text->text(), text->style(), text->width(), text->maxLines()).truncated()) {
      cut << text->text();
    }
  }
  return cut;
}

}  // namespace lanternwick::test
