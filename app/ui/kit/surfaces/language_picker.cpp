/*
 * Offers the languages in a combo box and saves the one the user picks. A pick goes from choose()
 * to the coroutine save(), with the box disabled until it ends; refresh() then shows what
 * currentSelection_ reports, whether or not the save worked. The items carry the language keys as
 * data, with kSystem on the first.
 */
#include "app/ui/kit/surfaces/language_picker.h"

#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"

#include <QComboBox>
#include <QPointer>
#include <QVBoxLayout>

namespace lanternwick {

LanguagePicker::LanguagePicker(LanguagePickerTexts texts, std::vector<LanguageChoice> languages,
                               CurrentSelection currentSelection, Select select, QWidget* parent)
    : QWidget(parent),
      texts_(std::move(texts)),
      currentSelection_(std::move(currentSelection)),
      select_(std::move(select)),
      combo_(new QComboBox) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new StyledText(
      texts_.label, LanternwickType::interpretation().withColor(LanternwickColors::textBody)));
  column->addSpacing(2);

  combo_->setAccessibleName(texts_.label);
  // The width hint follows the minimum of 8 characters rather than the longest language name.
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo_->setMinimumContentsLength(8);
  combo_->setFont(LanternwickType::listRow().withSize(14).font());
  combo_->addItem(texts_.followDevice, QString::fromLatin1(kSystem));
  for (const LanguageChoice& language : languages) combo_->addItem(language.name, language.key);
  combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column->addWidget(combo_);

  column->addSpacing(8);
  column->addWidget(new StyledText(texts_.help, AppTheme::shared().textTheme.bodySmall));
  column->addSpacing(12);

  refresh();
  // activated fires for the user's choices, not for the setCurrentIndex() in refresh().
  connect(combo_, &QComboBox::activated, this,
          [this](int index) { choose(combo_->itemData(index).toString()); });
}

void LanguagePicker::refresh() {
  const QString current = currentSelection_ ? QString::fromStdString(currentSelection_())
                                            : QString::fromLatin1(kSystem);
  int index = combo_->findData(current);
  // A key that is not in the list falls back to the first entry, which the constructor always
  // adds.
  if (index < 0) index = combo_->findData(QString::fromLatin1(kSystem));
  refreshing_ = true;
  combo_->setCurrentIndex(index);
  refreshing_ = false;
}

void LanguagePicker::choose(const QString& key) {
  if (saving_ || refreshing_ || !select_) return;
  setSaving(true);
  // Runs detached; it checks that the picker still exists after the save.
  auto running =
      save(QPointer<LanguagePicker>(this), select_, key.toStdString(), texts_.saveFailed);
}

// Takes its values by copy, because the picker may be deleted while the save is awaited.
QCoro::Task<void> LanguagePicker::save(QPointer<LanguagePicker> picker, Select select,
                                       std::string key, QString saveFailed) {
  bool failed = false;
  try {
    // Called inside the try, so a select that throws at once counts as failed too.
    auto selection = select(std::move(key));
    co_await std::move(selection);
  } catch (...) {
    failed = true;
  }
  if (!picker) co_return;
  if (failed) showSnackBar(picker, saveFailed);
  picker->setSaving(false);
  picker->refresh();
}

void LanguagePicker::setSaving(bool saving) {
  saving_ = saving;
  combo_->setEnabled(!saving);
}

}  // namespace lanternwick
