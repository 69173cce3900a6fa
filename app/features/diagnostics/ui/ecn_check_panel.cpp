/*
 * Builds the ECN check panel: intro and run button, the server's verdict, the path verdict with
 * its hop table, and a footer. The constructor assembles it from the inputs, leaving out sections
 * whose result is missing. Wording and colour of the path verdict come from ecnVerdictTexts, and
 * ecnClassicLine compares the classic run with the L4S run. Both lean on the two verdict helpers
 * at the top, which also decide whether the hop table gets a classic column.
 */
#include "app/features/diagnostics/ui/ecn_check_panel.h"

#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <set>

namespace lanternwick {
namespace {

using EcnC = LanternwickColors;

bool ecnPanelLost(EcnPathVerdict v) {
  return v == EcnPathVerdict::cleared || v == EcnPathVerdict::rewritten;
}
// Only these verdicts say what became of the mark; any other one gives nothing to compare the two
// runs by.
bool ecnPanelComparable(EcnPathVerdict v) {
  return v == EcnPathVerdict::preserved || ecnPanelLost(v);
}

QWidget* ecnDotLine(QColor color, const QString& text, const TextStyle& style) {
  auto line = row();
  // With wrapped text the dot stays at the first line; the 6-pixel top margin below brings it
  // roughly level with that line.
  line.boxLayout()->setAlignment(Qt::AlignTop);
  auto* dotHolder = new QWidget;
  auto* dotLayout = new QVBoxLayout(dotHolder);
  dotLayout->setContentsMargins(0, 6, 0, 0);
  dotLayout->addWidget(StatusDot::bare(color, 8));
  dotLayout->addStretch(1);
  line.add(dotHolder).space(8).add(styledText(text, style), 1);
  return line.widget();
}

QWidget* ecnHopTable(const AppLocalizations& s, const EcnPathResult& l4s,
                     const std::optional<EcnPathResult>& classic) {
  auto* table = new QWidget;
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  const TextStyle head =
      LanternwickType::body().withColor(EcnC::textMuted).withWeight(600).withSize(12);
  const TextStyle cell = LanternwickType::monoValue().withSize(12);
  // Pointers to the caller's results, used only while the table is built. The L4S run comes first,
  // which sets both its column and its precedence for addresses.
  std::vector<const EcnPathResult*> results{&l4s};
  if (classic) results.push_back(&*classic);
  grid->addWidget(styledText(qs(s.deskPathHop()), head), 0, 0);
  grid->addWidget(styledText(qs(s.deskPathAddress()), head), 0, 1);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const QString title =
        classic ? qs(s.deskEcnSentColumn(std::string(ecnCodepointLabel(results[i]->sent))))
                : qs(s.deskEcnReceived());
    grid->addWidget(styledText(title, head, 1), 0, static_cast<int>(2 + i));
  }
  // The set merges and sorts the hops of both runs: TTLs 1, 2, 4 and 2, 3 give the rows 1, 2, 3
  // and 4.
  std::set<int> ttls;
  for (const auto* r : results) {
    for (const auto& hop : r->hops) ttls.insert(hop.ttl);
  }
  int line = 1;
  for (const int ttl : ttls) {
    grid->addWidget(styledText(QString::number(ttl), cell), line, 0);
    std::optional<std::string> address;
    // The first run that has an address for this TTL supplies it, so a router silent in the L4S
    // run can still be named by the classic one.
    for (const auto* r : results) {
      if (const auto* hop = r->hopAt(ttl); hop && hop->address) {
        address = hop->address;
        break;
      }
    }
    // Router addresses come from the network: plain text only.
    grid->addWidget(
        address ? styledText(qs(*address), cell, 1)
                : styledText(qs(s.deskPathUnknownHop()),
                             LanternwickType::body().withColor(EcnC::textMuted).withSize(12), 1),
        line, 1);
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto* hop = results[i]->hopAt(ttl);
      // Empty both when this run has no hop at the TTL and when the hop gives no codepoint; either
      // way the cell is a dash.
      const auto cp = hop ? hop->ecn() : std::nullopt;
      StyledText* mark = nullptr;
      if (!cp) {
        mark = styledText(QStringLiteral("\u2014"), cell.withColor(EcnC::textMuted));
      } else {
        // CE counts as intact because a congested router may set it on an ECN-capable packet, so
        // it is no sign of a cleared or rewritten mark.
        const bool intact = *cp == results[i]->sent || *cp == EcnCodepoint::ce;
        mark = styledText(qs(std::string(ecnCodepointLabel(*cp))),
                          cell.withColor(intact ? EcnC::good : EcnC::warning));
      }
      grid->addWidget(mark, line, static_cast<int>(2 + i));
    }
    ++line;
  }
  grid->setColumnMinimumWidth(0, 44);
  grid->setColumnStretch(1, 3);
  for (std::size_t i = 0; i < results.size(); ++i)
    grid->setColumnStretch(static_cast<int>(2 + i), 2);
  return table;
}

}  // namespace

EcnVerdictTexts ecnVerdictTexts(const AppLocalizations& s, const EcnPathResult& r) {
  if (r.verdict == EcnPathVerdict::preserved) {
    return {lwColor(EcnC::good), s.deskEcnPreserved(r.lastIntactTtl.value_or(0)),
            s.deskEcnPreservedBody()};
  }
  if (ecnPanelLost(r.verdict)) {
    // No hop showed the mark intact, so there is no TTL to name and the text speaks of a local
    // loss.
    if (!r.lastIntactTtl) {
      return {lwColor(EcnC::warning), s.deskEcnLostLocal(), s.deskEcnLostLocalBody()};
    }
    const int intact = *r.lastIntactTtl;
    const auto* hop = r.hopAt(intact);
    const std::string address = hop && hop->address ? *hop->address : std::string("\u2014");
    // Silent hops can lie between the two TTLs. Without a known changed hop, the one after the
    // last intact hop stands in: intact 4 gives 5.
    const int next = r.firstChangedTtl.value_or(intact + 1);
    return {lwColor(EcnC::warning), s.deskEcnLost(intact),
            s.deskEcnLostBody(intact, address, next)};
  }
  return {lwColor(EcnC::textMuted), s.deskEcnInconclusive(), s.deskEcnInconclusiveBody()};
}

std::optional<std::string> ecnClassicLine(const AppLocalizations& s, const EcnPathResult& l4s,
                                          const std::optional<EcnPathResult>& classic) {
  if (!classic || !ecnPanelComparable(classic->verdict) || !ecnPanelComparable(l4s.verdict)) {
    return std::nullopt;
  }
  const bool l4sLost = ecnPanelLost(l4s.verdict);
  const bool classicLost = ecnPanelLost(classic->verdict);
  // The runs count as the same when both marks survive, or when both are lost after the same TTL;
  // two losses without a TTL match too, as empty optionals compare equal. With L4S lost after 3
  // and classic after 5, the last return reports 5.
  if ((l4sLost && classicLost && l4s.lastIntactTtl == classic->lastIntactTtl) ||
      (!l4sLost && !classicLost)) {
    return s.deskEcnClassicSame();
  }
  if (!classicLost) return s.deskEcnClassicPreserved();
  if (!classic->lastIntactTtl) return s.deskEcnClassicLostLocal();
  return s.deskEcnClassicLost(*classic->lastIntactTtl);
}

EcnCheckPanel::EcnCheckPanel(const AppLocalizations& s, EcnCheckPanelInputs in, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ecn-check-panel"));
  // An unsupported verdict from an earlier run withdraws the path check even when pathSupported is
  // set. The run button then stays only if a server is configured.
  const bool pathOffered =
      in.pathSupported && !(in.l4s && in.l4s->verdict == EcnPathVerdict::unsupported);
  const bool runOffered = pathOffered || in.serverConfigured;
  const bool pathShown = in.l4s && in.l4s->verdict != EcnPathVerdict::unsupported;
  const TextStyle body = LanternwickType::bodyPanel();

  auto content = column();
  if (in.compact) {
    content.add(styledText(qs(s.deskEcnTitle()), LanternwickType::panelTitle())).space(6);
    content.add(styledText(qs(s.deskEcnSubtitle()), body.withColor(EcnC::textMuted))).space(6);
  }
  const std::string intro = pathOffered           ? s.deskEcnIntro()
                            : in.serverConfigured ? s.deskEcnIntroServerOnly()
                                                  : s.deskEcnUnsupported();
  content.add(styledText(qs(intro), body));
  if (runOffered) {
    content.space(12);
    auto actions = row();
    // While a run is going the button gets an empty callback, so it cannot start a second one.
    auto* button = new SecondaryAction(qs(in.running ? s.deskEcnRunning() : s.deskEcnRun()),
                                       glyphIcon(KitGlyph::play),
                                       in.running ? std::function<void()>() : in.run, 40);
    button->setObjectName(QStringLiteral("ecn-run"));
    actions.add(button);
    if (in.running) actions.space(12).add(new CircularProgress(16, 2), 0, Qt::AlignVCenter);
    actions.stretch();
    content.add(actions.widget());
  }
  if (in.server) {
    content.space(12);
    // These defaults cover every verdict other than working and stripped.
    QRgb color = EcnC::textMuted;
    std::string text = s.deskEcnServerNotRequested();
    if (in.server->verdict == EcnServerVerdict::working) {
      color = EcnC::good;
      text = s.deskEcnServerWorking();
    } else if (in.server->verdict == EcnServerVerdict::stripped) {
      color = EcnC::warning;
      text = s.deskEcnServerStripped();
    }
    content.add(ecnDotLine(lwColor(color), qs(text), body));
  }
  if (pathShown) {
    const auto& r = *in.l4s;
    const auto texts = ecnVerdictTexts(s, r);
    content.space(14);
    auto* headline =
        ecnDotLine(texts.color, qs(texts.headline), body.withWeight(600).withSize(body.size + 1));
    headline->setObjectName(QStringLiteral("ecn-headline"));
    content.add(headline);
    QStringList meta;
    if (r.target) meta << qs(*r.target);
    meta << qs(std::string(ecnCodepointLabel(r.sent)));
    content.space(4).add(styledText(meta.join(QStringLiteral(" \u00B7 ")),
                                    LanternwickType::monoMeta().withColor(EcnC::textMuted)));
    content.space(6).add(styledText(qs(texts.explanation), body));
    if (r.congestionMarkedTtl) {
      content.space(6).add(styledText(qs(s.deskEcnCongestionMarked(*r.congestionMarkedTtl)), body));
    }
    if (const auto classicLine = ecnClassicLine(s, r, in.classic)) {
      auto* line = styledText(qs(*classicLine), body);
      line->setObjectName(QStringLiteral("ecn-classic-line"));
      content.space(6).add(line);
    }
    if (!r.hops.empty()) {
      // Looks at the classic verdict only, so the classic column can appear even when an
      // inconclusive L4S run leaves out the comparison line above.
      const bool comparable = in.classic && ecnPanelComparable(in.classic->verdict);
      auto* table = ecnHopTable(s, r, comparable ? in.classic : std::nullopt);
      table->setObjectName(QStringLiteral("ecn-hop-table"));
      content.space(12).add(table);
    }
  }

  // Built outside the result sections, so the caveat and the guide link show before any run too.
  auto footer = column();
  if (in.missingIpv4) {
    footer
        .add(styledText(qs(s.deskPathNoIpv4()), body.withColor(EcnC::caution), 0,
                        QStringLiteral("path-no-ipv4")))
        .space(6);
  }
  footer.add(styledText(qs(s.deskEcnCaveat()),
                        LanternwickType::interpretation().withColor(EcnC::textMuted)));
  footer.space(6);
  auto* guide =
      new KitButton(KitButton::Kind::text, qs(s.deskEcnGuideLink()), QIcon(), in.openGuide, 32);
  guide->setObjectName(QStringLiteral("ecn-guide-link"));
  footer.add(guide, 0, Qt::AlignLeft);

  // A compact panel already has title and subtitle in its content, so the surface gets none and
  // they do not show twice.
  auto* panel = new SurfacePanel(
      content.widget(), in.compact ? std::nullopt : std::optional<QString>(qs(s.deskEcnTitle())),
      in.compact ? std::nullopt : std::optional<QString>(qs(s.deskEcnSubtitle())), footer.widget());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel);
}

}  // namespace lanternwick
