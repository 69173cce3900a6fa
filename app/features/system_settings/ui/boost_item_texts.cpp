// The Boost items' texts: names, help, failures and rates in the catalogue's language.

#include "app/features/system_settings/ui/boost_item_texts.h"

#include "app/l10n/app_strings.h"
#include "app/l10n/helper_texts.h"
#include "app/l10n/user_failure.h"
#include "app/ui/kit/desktop_ui_support.h"

#include <QLocale>

#include <algorithm>
#include <string>
#include <vector>

namespace lanternwick {

// 8,540,000 bits per second gives 8.54 and reads "8.5". Group separators are left out, so
// 1,250,000,000 reads "1250.0" in English rather than "1,250.0".
QString boostMbps(const AppLocalizations& s, double bitsPerSecond) {
  QLocale locale(qs(s.localeName()));
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(bitsPerSecond / 1'000'000, 'f', 1);
}

// The first line joins the titles of all failed items, and the lines after it give the causes. An
// empty list means that nothing failed.
QStringList boostFailureLines(const AppLocalizations& s, const BoostRun& run) {
  QStringList lines;
  if (run.failed.empty()) return lines;
  QStringList names;
  std::vector<std::string> texts;
  for (const auto& [id, text] : run.failed) {
    names << boostItemTitle(s, id);
    // Several items can fail with one text. The linear search keeps each text once, in the order
    // in which it was first seen, which a sorted set would lose.
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
  }
  lines << qs(s.boostFailedItems(names.join(QStringLiteral(", ")).toStdString()));
  // The limit counts the texts looked at, not the lines added: from a "not_applied" text, then A,
  // then B, only A gets a line.
  for (std::size_t i = 0; i < texts.size() && i < 2; ++i) {
    // rfind with position 0 tests the prefix only, so a text that carries more after "not_applied"
    // is left out too.
    if (texts[i].rfind("not_applied", 0) == 0) continue;
    // A code with a text of its own in the catalogue is worded from it; otherwise the whole raw
    // text goes to the helper's wording.
    const std::string code = boostFailureCode(texts[i]);
    lines << qs(hasUserFailureText(code) ? userFailureText(s, UserFailure(code, texts[i]))
                                         : helperErrorText(s, texts[i]));
  }
  return lines;
}

// The last item breaks out to the final return, so every path returns a title. With no default
// label, a compiler can warn when a new item lacks a case; until it gets one, it would show the
// title of spreadLoad.
QString boostItemTitle(const AppLocalizations& s, BoostItemId id) {
  switch (id) {
    case BoostItemId::shaper:
      return qs(s.boostItemShaper());
    case BoostItemId::quietUpdates:
      return qs(s.boostItemQuietUpdates());
    case BoostItemId::uploadHogs:
      return qs(s.boostItemUploadHogs());
    case BoostItemId::gameMode:
      return qs(s.boostItemGameMode());
    case BoostItemId::awakeAdapter:
      return qs(s.boostItemAwakeAdapter());
    case BoostItemId::steadyEthernet:
      return qs(s.boostItemSteadyEthernet());
    case BoostItemId::quickSend:
      return qs(s.boostItemQuickSend());
    case BoostItemId::fastInterrupts:
      return qs(s.boostItemFastInterrupts());
    case BoostItemId::bbr2:
      return qs(s.boostItemBbr2());
    case BoostItemId::receiveBuffers:
      return qs(s.boostItemReceiveBuffers());
    case BoostItemId::flowControl:
      return qs(s.boostItemFlowControl());
    case BoostItemId::sendOffload:
      return qs(s.boostItemSendOffload());
    case BoostItemId::autoTuning:
      return qs(s.boostItemAutoTuning());
    case BoostItemId::spreadLoad:
      break;
  }
  return qs(s.boostItemSpreadLoad());
}

// Built like boostItemTitle, with the same fallback to spreadLoad, so a new item needs a case in
// both.
QString boostItemHelp(const AppLocalizations& s, BoostItemId id) {
  switch (id) {
    case BoostItemId::shaper:
      return qs(s.boostHelpShaper());
    case BoostItemId::quietUpdates:
      return qs(s.boostHelpQuietUpdates());
    case BoostItemId::uploadHogs:
      return qs(s.boostHelpUploadHogs());
    case BoostItemId::gameMode:
      return qs(s.boostHelpGameMode());
    case BoostItemId::awakeAdapter:
      return qs(s.boostHelpAwakeAdapter());
    case BoostItemId::steadyEthernet:
      return qs(s.boostHelpSteadyEthernet());
    case BoostItemId::quickSend:
      return qs(s.boostHelpQuickSend());
    case BoostItemId::fastInterrupts:
      return qs(s.boostHelpFastInterrupts());
    case BoostItemId::bbr2:
      return qs(s.boostHelpBbr2());
    case BoostItemId::receiveBuffers:
      return qs(s.boostHelpReceiveBuffers());
    case BoostItemId::flowControl:
      return qs(s.boostHelpFlowControl());
    case BoostItemId::sendOffload:
      return qs(s.boostHelpSendOffload());
    case BoostItemId::autoTuning:
      return qs(s.boostHelpAutoTuning());
    case BoostItemId::spreadLoad:
      break;
  }
  return qs(s.boostHelpSpreadLoad());
}

}  // namespace lanternwick
