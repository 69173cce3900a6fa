#pragma once

// Small pieces the This PC screens share: the strings, a rebuildable holder and colour helpers.

#include "app/core/date_time.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace lanternwick {

// Holds one child built by `build`, replaced whole by `rebuild` (the screens hold no state of
// their own beyond what is on view). The first build waits until the holder is first shown:
// only then is it in the window, where its texts find the user's language.
class RebuildingHolder : public QWidget {
 public:
  explicit RebuildingHolder(std::function<QWidget*()> build, QWidget* parent = nullptr);
  void rebuild();
  QWidget* current() const { return current_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildNow();
  std::function<QWidget*()> build_;
  bool shown_ = false;
  QVBoxLayout* layout_;
  QPointer<QWidget> current_;
};

// A plain text line in a style, optionally named for tests.
StyledText* careText(const QString& text, const TextStyle& style, const QString& name = {},
                     int maxLines = 0);

// One button of a dialog.
ShellDialog::Button careDialogButton(const QString& label, bool answer, bool emphasised,
                                     const QString& objectName);

}  // namespace lanternwick
