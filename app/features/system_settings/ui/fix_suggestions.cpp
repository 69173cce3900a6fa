/*
 * Builds two blocks of the system settings page: proposed fixes with an Apply button each, and
 * settings to review with a button that opens each one. Both constructors lay everything out once
 * from their arguments and keep no state of their own, so a change in what is being applied needs
 * a new block. A press goes straight to the callback the owner supplied. For a proposal that is a
 * coroutine started detached, while opening a setting is a plain call whose false result becomes a
 * snack bar.
 */
#include "app/features/system_settings/ui/fix_suggestions.h"

#include "app/core/background_work.h"
#include "app/features/system_settings/ai_host_fixes.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QPointer>
#include <QVBoxLayout>

namespace lanternwick {
namespace {

using C = LanternwickColors;

StyledText* suggestionText(const QString& text, const TextStyle& style, const QString& name = {}) {
  auto* label = styledText(text, style);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// The layout is installed on self, so adding the block also makes self its parent and owner. Zero
// margins let the block reach the edges of the widget.
void fillBlock(QWidget* self, DetailBlock* block) {
  auto* layout = new QVBoxLayout(self);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(block);
}

}  // namespace

AiSuggestionsBlock::AiSuggestionsBlock(
    const std::vector<FixHostFixView>& fixes, const std::optional<std::string>& applying,
    const std::optional<std::string>& disabledReason,
    std::function<QCoro::Task<void>(std::string operationId)> apply, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("fix-ai-suggestions"));
  const auto strings = appStrings(parent ? parent : this);
  const auto& s = *strings;
  auto content = column(new QWidget);
  content.add(suggestionText(qs(s.fixAiSuggestionsIntro()),
                             LanternwickType::bodyPanel().withColor(C::textMuted)));
  if (disabledReason) {
    content.space(8).add(suggestionText(qs(*disabledReason),
                                        LanternwickType::bodyPanel().withColor(C::caution),
                                        QStringLiteral("fix-ai-disabled")));
  }
  // One flag serves all cards, so a single proposal being applied blocks the others too. With
  // proposals A and B and applying set to A, neither button gets a callback, and A's alone shows
  // the applying label.
  const bool enabled = !applying && !disabledReason && apply;
  for (const auto& fix : fixes) {
    auto card = row(new QWidget);
    card.widget()->setObjectName(QStringLiteral("fix-ai-") + qs(fix.operationId));
    auto text = column(new QWidget);
    text.add(suggestionText(qs(fix.label), LanternwickType::cardTitle()))
        .space(4)
        .add(suggestionText(qs(fix.rationale),
                            LanternwickType::bodyPanel().withColor(C::textMuted)));
    card.add(text.widget(), 1).space(16);
    const bool thisOne = applying && *applying == fix.operationId;
    std::function<void()> pressed;
    if (enabled) {
      // The callback outlives this constructor, so it holds its own copies of the id and of apply;
      // fix is a reference into the caller's vector.
      const std::string id = fix.operationId;
      pressed = [apply, id] { startDetached(apply(id)); };
    }
    auto* button =
        new KitButton(KitButton::Kind::filled, qs(thisOne ? s.deskApplying() : s.deskApply()),
                      QIcon(), std::move(pressed), 36);
    button->setObjectName(QStringLiteral("fix-ai-apply-") + qs(fix.operationId));
    card.add(button, 0, Qt::AlignVCenter);
    content.space(12).add(card.widget());
  }
  fillBlock(this, new DetailBlock(qs(s.fixAiSuggestionsTitle()), content.widget()));
}

// The order is part of the contract, because the constructor pairs each id with a sentence by
// position. The list is built on the first call and the returned reference stays valid afterwards.
const std::vector<std::string>& SystemReviewsBlock::settingIds() {
  static const std::vector<std::string> ids{"win-game-mode", "win-delivery-opt",
                                            "win-power-plan-wireless", "review-startup",
                                            "review-captures"};
  return ids;
}

SystemReviewsBlock::SystemReviewsBlock(OpenSettingAction open, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fix-system-reviews"));
  const auto strings = appStrings(parent ? parent : this);
  const auto& s = *strings;
  // Must stay the same length and order as settingIds(): the loop runs over the ids and indexes
  // this list, so index 2 pairs win-power-plan-wireless with the power sentence. An id added
  // without its sentence would read past the end.
  const std::vector<std::string> sentences{s.optimizerReviewGame(), s.optimizerReviewDownloads(),
                                           s.optimizerReviewPower(), s.optimizerReviewStartup(),
                                           s.optimizerReviewCaptures()};
  auto content = column(new QWidget);
  content.add(suggestionText(qs(s.optimizerReviewHelp()),
                             LanternwickType::bodyPanel().withColor(C::textMuted)));
  const auto& ids = settingIds();
  QPointer<QWidget> self(this);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto line = row(new QWidget);
    line.add(suggestionText(qs(sentences[i]), LanternwickType::bodyPanel()), 1).space(12);
    const std::string id = ids[i];
    std::function<void()> pressed;
    if (open) {
      pressed = [self, open, id] {
        // The setting is opened first and self is tested afterwards, so a block that went away
        // during the call shows no message. The strings are looked up at the press, not kept from
        // construction.
        if (open(id) || !self) return;
        const auto texts = appStrings(self.data());
        showSnackBar(self.data(), qs(texts->optimizerOpenFailed()));
      };
    }
    auto* button = new KitButton(
        KitButton::Kind::text,
        qs(isAdapterSetting(id) ? s.optimizerOpenAdapters() : s.optimizerOpenSetting()),
        glyphIcon(KitGlyph::openInNew), std::move(pressed), 32);
    button->setObjectName(QStringLiteral("fix-review-") + qs(id));
    line.add(button, 0, Qt::AlignVCenter);
    content.space(8).add(line.widget());
  }
  fillBlock(this, new DetailBlock(qs(s.optimizerReviewTitle()), content.widget()));
}

}  // namespace lanternwick
