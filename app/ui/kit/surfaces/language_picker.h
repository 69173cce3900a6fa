#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;

namespace lanternwick {

// The catalogue texts of the picker, passed in by the screen.
struct LanguagePickerTexts {
  QString label{};         // `mobileSettingsGroupLanguage`
  QString followDevice{};  // `languageFollowDevice`
  QString help{};          // `languagePickerHelp`
  QString saveFailed{};    // `languageSaveFailed`
};

// A language the picker offers, by its own name ("de", "Deutsch").
struct LanguageChoice {
  QString key{};
  QString name{};
};

// The language drop-down: "system" (following the device) then the languages. Choosing an entry
// disables the picker while the choice is saved; a failed save shows a snack bar and leaves the
// previous choice. The screen connects the preference's change notification to refresh().
class LanguagePicker : public QWidget {
 public:
  static constexpr const char* kSystem = "system";

  using CurrentSelection = std::function<std::string()>;
  // Saves a choice; throws when it cannot be saved.
  using Select = std::function<QCoro::Task<void>(std::string)>;

  LanguagePicker(LanguagePickerTexts texts, std::vector<LanguageChoice> languages,
                 CurrentSelection currentSelection, Select select, QWidget* parent = nullptr);

  // Shows the preference's current selection.
  void refresh();
  // What choosing an entry does; ignored while a save is under way.
  void choose(const QString& key);
  bool saving() const { return saving_; }
  QComboBox* dropDown() const { return combo_; }

 private:
  static QCoro::Task<void> save(QPointer<LanguagePicker> picker, Select select, std::string key,
                                QString saveFailed);
  void setSaving(bool saving);

  LanguagePickerTexts texts_;
  CurrentSelection currentSelection_;
  Select select_;
  QComboBox* combo_;
  bool saving_ = false;
  bool refreshing_ = false;
};

}  // namespace lanternwick
