/*
 * Turns one crash analysis result into a finished column of text widgets. The column is built
 * once, from top to bottom: the heading with the category, the cause and the confidence come
 * first, then the evidence, the recommendations and the trend note, and these last three are left
 * out when they are empty. The two label functions supply the translated category and confidence
 * word and keep no state. Nothing here follows later changes, so a new result needs a new card.
 */
#include "app/features/gaming/ui/crash_analysis_card.h"

#include "app/features/gaming/ui/gaming_surface_support.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"

namespace lanternwick {

QString crashCategoryLabel(CrashCategory category, const AppLocalizations& s) {
  // The switch has no default: the unknown case breaks out to the return below it, so a value
  // outside the listed ones gets the unknown label too.
  switch (category) {
    case CrashCategory::networkIsp:
      return qs(s.crashCategoryNetworkIsp());
    case CrashCategory::networkWifi:
      return qs(s.crashCategoryNetworkWifi());
    case CrashCategory::networkDns:
      return qs(s.crashCategoryNetworkDns());
    case CrashCategory::networkBandwidth:
      return qs(s.crashCategoryNetworkBandwidth());
    case CrashCategory::networkServerSide:
      return qs(s.crashCategoryNetworkServerSide());
    case CrashCategory::systemGpu:
      return qs(s.crashCategorySystemGpu());
    case CrashCategory::systemRam:
      return qs(s.crashCategorySystemRam());
    case CrashCategory::systemDriver:
      return qs(s.crashCategorySystemDriver());
    case CrashCategory::systemOverheat:
      return qs(s.crashCategorySystemOverheat());
    case CrashCategory::gameAntiCheat:
      return qs(s.crashCategoryGameAntiCheat());
    case CrashCategory::gameBug:
      return qs(s.crashCategoryGameBug());
    case CrashCategory::gameCorruption:
      return qs(s.crashCategoryGameCorruption());
    case CrashCategory::unknown:
      break;
  }
  return qs(s.crashCategoryUnknown());
}

QString crashConfidenceLabel(const std::string& confidence, const AppLocalizations& s) {
  // The comparison uses a trimmed, lower-cased copy, so " High " matches high. The fallback
  // returns the word untouched, with its own spaces and case.
  const QString word = qs(confidence).trimmed().toLower();
  if (word == QStringLiteral("low")) return qs(s.crashConfidenceLow());
  if (word == QStringLiteral("medium")) return qs(s.crashConfidenceMedium());
  if (word == QStringLiteral("high")) return qs(s.crashConfidenceHigh());
  return qs(confidence);
}

QWidget* crashAnalysisCard(const CrashAnalysisResult& result, const AppLocalizations& s) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("gaming-crash-analysis"));
  const QString heading = upperFor(s, s.crashAnalysisTitle()) + QStringLiteral(" \u00B7 ") +
                          crashCategoryLabel(result.category, s).toUpper();
  stack
      .add(gamingText(heading, LanternwickType::monoLabel().withColor(kGamingYellow),
                      "gaming-crash-heading"))
      .space(6);
  stack
      .add(gamingText(qs(result.rootCause), LanternwickType::body().withWeight(600),
                      "gaming-crash-cause"))
      .space(4);
  stack.add(gamingText(
      qs(s.crashAnalysisConfidence(crashConfidenceLabel(result.confidence, s).toStdString())),
      LanternwickType::monoMeta(), "gaming-crash-confidence"));
  // Used for both lists. It captures the stack and the strings by reference, so it may be called
  // only while this function runs.
  auto addList = [&](const std::string& title, const std::vector<std::string>& lines,
                     const char* name, bool numbered) {
    // Leaving before the gap and the title are added keeps an empty list from showing as a bare
    // heading.
    if (lines.empty()) return;
    stack.space(10);
    stack.add(gamingText(upperFor(s, title), LanternwickType::monoLabel())).space(4);
    auto list = column();
    list.widget()->setObjectName(QString::fromLatin1(name));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The index counts from 0 and the marks from 1, so the first numbered line starts with "1.
      // ".
      const QString mark =
          numbered ? QString::number(i + 1) + QStringLiteral(". ") : QStringLiteral("\u2022 ");
      list.add(gamingText(mark + qs(lines[i]), LanternwickType::listRow())).space(2);
    }
    stack.add(list.widget());
  };
  addList(s.crashAnalysisEvidence(), result.evidence, "gaming-crash-evidence", false);
  addList(s.crashAnalysisRecommendations(), result.recommendations, "gaming-crash-steps", true);
  // The optional is tested before its text is read; an absent note and an empty one both add
  // nothing, not even the gap.
  if (result.trendNote && !result.trendNote->empty()) {
    stack.space(10);
    stack.add(
        gamingText(qs(*result.trendNote), LanternwickType::interpretation(), "gaming-crash-trend"));
  }
  return stack.widget();
}

}  // namespace lanternwick
