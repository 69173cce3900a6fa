/*
 * Builds the card in one pass from the inputs it is given: a header with the analyze button, then
 * a hint, an error and the analysis with its proposed fixes, each only when its input calls for
 * it. The constructor does all the work and there is no update method, so a changed state needs a
 * new card. Everything is appended top to bottom to one column inside a framed box, and that box
 * becomes the widget's only layout item at the end.
 */
#include "app/features/ai_doctor/ui/copilot_analysis_card.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QVBoxLayout>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// Appends to the caller's column. An empty list adds nothing, not even the title, so a widget
// looked up by `key` may be absent. Three lines give 16 px, title, 6 px, line, 4 px, line, 4 px,
// line.
void analysisSection(Stack& content, const std::string& title,
                     const std::vector<std::string>& lines, const QString& key) {
  if (lines.empty()) return;
  content.space(16);
  content.add(styledText(qs(title), LanternwickType::panelTitleSmall(), 0, key));
  content.space(6);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) content.space(4);
    content.add(styledText(QStringLiteral("\u2014 ") + qs(lines[i]), LanternwickType::body()));
  }
}

}  // namespace

CopilotAnalysisCard::CopilotAnalysisCard(CopilotAnalysisCardInputs in, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ai-analysis-card"));
  const auto strings = appStrings(parent ? static_cast<QObject*>(parent) : this);
  const auto& s = *strings;
  auto* box = new FrameBox(lwColor(C::surface), lwColor(C::border), 12);
  auto content = column(box);
  content.boxLayout()->setContentsMargins(16, 16, 16, 16);

  auto header = row();
  header.add(styledText(qs(s.aiAnalysisHeading()), LanternwickType::panelTitleSmall(), 1), 1,
             Qt::AlignVCenter);
  // Left empty when there are no results, while a run is under way, or when the caller gave no
  // callback. The button is unavailable in all three cases, so a second run cannot be started from
  // here during the first.
  std::function<void()> analyze;
  if (in.hasResults && !in.analyzing) analyze = in.onAnalyze;
  auto* button = new KitButton(KitButton::Kind::filled,
                               in.analyzing ? qs(s.deskAnalyzing()) : qs(s.deskAnalyze()),
                               in.analyzing ? QIcon() : glyphIcon(KitGlyph::sparkle), analyze, 36);
  button->setObjectName(QStringLiteral("ai-analysis-analyze"));
  if (in.analyzing) header.add(new CircularProgress(14, 2), 0, Qt::AlignVCenter).space(8);
  header.add(button, 0, Qt::AlignVCenter);
  content.add(header.widget());

  // This hint, the error and the analysis are tested independently, so an error can stand above an
  // analysis that is still shown.
  if (!in.hasResults) {
    content.space(8);
    content.add(styledText(qs(s.aiAnalysisNeedsTest()),
                           LanternwickType::body().withColor(C::textMuted), 0,
                           QStringLiteral("ai-analysis-needs-test")));
  }
  if (in.error) {
    content.space(12);
    content.add(styledText(qs(*in.error), LanternwickType::body().withColor(C::bad), 0,
                           QStringLiteral("ai-analysis-error")));
  }
  if (in.analysis) {
    const auto& a = *in.analysis;
    content.space(16);
    content.add(styledText(qs(a.summary), LanternwickType::verdict(), 0,
                           QStringLiteral("ai-analysis-summary")));
    content.space(6);
    // The level in the window's language; a level this build does not know is shown as sent.
    const std::string level = a.confidence == "low"      ? s.aiConfidenceLow()
                              : a.confidence == "medium" ? s.aiConfidenceMedium()
                              : a.confidence == "high"   ? s.aiConfidenceHigh()
                                                         : a.confidence;
    // The match is exact and case-sensitive: "medium" gives the translated word, while "Medium"
    // would be shown as sent.
    content.add(styledText(qs(s.deskLatestAnalysisConfidence(level)),
                           LanternwickType::monoMeta().withColor(C::textMuted), 0,
                           QStringLiteral("ai-analysis-confidence")));
    analysisSection(content, s.aiAnalysisLikelyCauses(), a.likelyCauses,
                    QStringLiteral("ai-analysis-causes"));
    analysisSection(content, s.careWhatToDoLabel(), a.nextActions,
                    QStringLiteral("ai-analysis-actions"));
    // Nested in the analysis block, so fixes passed without an analysis are not shown, and the
    // note appears only when at least one fix is listed.
    if (!in.fixes.empty()) {
      content.space(18);
      content.add(styledText(qs(s.aiAnalysisFixesTitle()), LanternwickType::panelTitleSmall(), 0,
                             QStringLiteral("ai-analysis-fixes")));
      if (in.fixNote) {
        content.space(6);
        content.add(styledText(qs(*in.fixNote), LanternwickType::body().withColor(C::caution), 0,
                               QStringLiteral("ai-analysis-fix-note")));
      }
      content.space(10);
      for (const auto& fix : in.fixes) {
        auto* fixBox = new FrameBox(lwColor(C::inset), lwColor(C::border), 10);
        // The operation id makes this box findable. The review buttons inside all share one object
        // name, so a particular one has to be looked up through its box.
        fixBox->setObjectName(QStringLiteral("ai-analysis-fix-") + qs(fix.operationId));
        auto line = row(fixBox);
        line.boxLayout()->setContentsMargins(12, 12, 12, 12);
        auto texts = column();
        texts.add(styledText(qs(fix.label),
                             LanternwickType::body().withWeight(600).withColor(C::textPrimary)));
        texts.space(4);
        texts.add(styledText(qs(fix.rationale), LanternwickType::body().withColor(C::textMuted)));
        line.add(texts.widget(), 1).space(12);
        // Each fix gets the same callback, which takes no argument: the receiver is not told which
        // fix was clicked.
        auto* review = new SecondaryAction(qs(s.fixReviewInFix()), QIcon(), in.onReviewFix, 36);
        review->setObjectName(QStringLiteral("ai-analysis-review-fix"));
        line.add(review, 0, Qt::AlignVCenter);
        content.add(fixBox).space(10);
      }
    }
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(box);
}

}  // namespace lanternwick
