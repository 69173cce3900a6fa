// The router check panel: which findings it shows and in what order, the run button's states,
// the stall table's cells and the router facts.
#include "app/features/diagnostics/ui/router_check_panel.h"
#include "app/features/diagnostics/ui/router_review_browser.h"

#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/l10n/language_preference.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdlib>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

std::unique_ptr<AppLocalizations> routerEnglish() {
  return lookupAppLocalizations(AppLocale{"en", "", ""});
}

QStringList routerShownTexts(const QWidget& root) {
  QStringList texts;
  for (auto* widget : root.findChildren<QWidget*>()) {
    if (auto* text = dynamic_cast<StyledText*>(widget)) texts << text->text();
  }
  return texts;
}

StunFinding routerStun(std::vector<int> ports, std::optional<bool> kept) {
  StunFinding stun;
  stun.publicIp = "198.51.100.7";
  stun.localPort = 40000;
  stun.mappedPorts = std::move(ports);
  stun.idleMappingKept = kept;
  if (kept) stun.idleSeconds = 30;
  return stun;
}

GatewayStallResult routerStallOf(StallLocus locus) {
  GatewayStallResult r;
  r.locus = locus;
  r.rounds = 60;
  r.stalledRounds = locus == StallLocus::none ? 0 : 4;
  StallPoint router{"192.168.1.1", 1, false, {}};
  StallPoint anchor{"1.1.1.1", 64, true, {}};
  for (int i = 0; i < 60; ++i) {
    const bool late = locus != StallLocus::none && i % 15 == 0;
    router.rttMs.push_back(late ? 212.6 : 4.26);
    anchor.rttMs.push_back(late ? 230.0 : 12.6);
  }
  r.points = {router, anchor};
  if (locus == StallLocus::ownRouter) r.culprit = router;
  return r;
}

TEST(RouterCheckFindings, OrderAndTexts) {
  const auto s = routerEnglish();
  struct Case {
    const char* name;
    std::optional<RouterProbeResult> probe;
    std::optional<GatewayStallResult> stall;
    std::vector<std::pair<std::string, bool>> expected;  // head, problem
  };
  RouterProbeResult strict;
  strict.natPmpAddress = "198.51.100.7";
  strict.stun = routerStun({1000, 2000}, true);
  RouterProbeResult passthroughShort;
  passthroughShort.natPmpAddress = "198.51.100.7";
  passthroughShort.firstHops = {"192.168.1.1", "192.168.0.1", "198.51.100.1"};
  passthroughShort.stun = routerStun({1000, 1000}, false);
  RouterProbeResult healthy;
  healthy.natPmpAddress = "198.51.100.7";
  healthy.stun = routerStun({1000, 1000}, true);
  const auto failed = RouterProbeResult::failed("socket");
  const std::vector<Case> cases = {
      {"before the first check", std::nullopt, std::nullopt, {}},
      {"strict NAT before the quiet line",
       strict,
       routerStallOf(StallLocus::none),
       {{"Strict NAT", true}, {"No stalls on the line", false}}},
      {"the short time-out before the passthrough note",
       passthroughShort,
       std::nullopt,
       {{"Your router forgets quiet connections quickly", true},
        {"Your provider's box passes the connection through", false}}},
      {"healthy only", healthy, std::nullopt, {{"No router problems found", false}}},
      {"a failed probe adds nothing; the stall finding stays",
       failed,
       routerStallOf(StallLocus::ownRouter),
       {{"Your router or Wi-Fi is stalling", true}}},
      {"an unmeasured stall check adds nothing",
       std::nullopt,
       GatewayStallResult::unmeasured(),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, bool>> shown;
    for (const auto& f : routerCheckFindings(*s, c.probe, c.stall))
      shown.emplace_back(f.head, f.problem);
    EXPECT_EQ(shown, c.expected);
  }
  const auto own = routerCheckFindings(*s, std::nullopt, routerStallOf(StallLocus::ownRouter));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NE(own[0].body.find("4 of 60 times (worst 213 ms)"), std::string::npos);
}

TEST(RouterCheckFindings, StallCells) {
  EXPECT_EQ(routerStallMs(4.26), "4.3 ms");
  EXPECT_EQ(routerStallMs(12.6), "13 ms");
  EXPECT_EQ(routerStallMs(9.96), "10.0 ms");
  EXPECT_EQ(routerStallMs(std::nullopt), "\u2014");
}

TEST(RouterCheckPanelView, RunButtonTableAndFacts) {
  const auto s = routerEnglish();
  {
    RouterCheckPanel idle(*s, RouterCheckPanelInputs{false, 0, {}, {}, [] {}, false});
    auto* run = idle.findChild<KitButton*>(QStringLiteral("router-check-run"));
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(run->isEnabled());
    EXPECT_EQ(idle.findChild<QWidget*>(QStringLiteral("router-findings")), nullptr);
    EXPECT_EQ(idle.findChild<QWidget*>(QStringLiteral("router-facts")), nullptr);
    EXPECT_TRUE(routerShownTexts(idle).contains(QString::fromStdString(s->deskRouterCaveat())));
  }
  {
    RouterCheckPanel running(*s, RouterCheckPanelInputs{true, 0.5, {}, {}, {}, false});
    auto* run = running.findChild<KitButton*>(QStringLiteral("router-check-run"));
    ASSERT_NE(run, nullptr);
    EXPECT_FALSE(run->isEnabled());
    EXPECT_EQ(run->text(), QStringLiteral("Checking\u2026 50%"));
  }
  RouterProbeResult probe;
  probe.upnp = UpnpGateway{"AVM", "FRITZ!Box 7590", std::nullopt, "198.51.100.7", {}};
  probe.stun = routerStun({1000, 1000}, true);
  RouterCheckPanel done(
      *s, RouterCheckPanelInputs{false, 1, probe, routerStallOf(StallLocus::ownRouter), {}, false});
  EXPECT_FALSE(done.findChild<KitButton*>(QStringLiteral("router-check-run"))->isEnabled());
  ASSERT_NE(done.findChild<QWidget*>(QStringLiteral("router-stall-table")), nullptr);
  const QStringList texts = routerShownTexts(done);
  EXPECT_TRUE(texts.contains(QStringLiteral("4.3 ms")));
  EXPECT_TRUE(texts.contains(QStringLiteral("13 ms")));
  EXPECT_TRUE(texts.contains(QStringLiteral("1  192.168.1.1")));
  EXPECT_TRUE(texts.contains(QStringLiteral("AVM FRITZ!Box 7590")));
  EXPECT_TRUE(texts.contains(QStringLiteral("None")));  // no port mappings
  EXPECT_TRUE(texts.contains(QString::fromStdString(s->deskRouterNatOpen())));
  // No table for a quiet line.
  RouterCheckPanel quiet(
      *s,
      RouterCheckPanelInputs{false, 1, std::nullopt, routerStallOf(StallLocus::none), {}, false});
  EXPECT_EQ(quiet.findChild<QWidget*>(QStringLiteral("router-stall-table")), nullptr);
}

// ---- Screenshots, on request (LANTERNWICK_ROUTER_SCREENSHOTS names a folder).

void routerShoot(QWidget* window, QWidget* content, int width, int height, const QString& path) {
  // The content at its own height: a trailing stretch takes the rest, and the picture ends
  // below the content.
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(content);
  layout->addStretch(1);
  window->resize(width, std::max(height, 2400));
  window->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const int bottom = content->mapTo(window, QPoint(0, content->height())).y() + 24;
  EXPECT_TRUE(window->grab(QRect(0, 0, width, std::max(height, bottom))).save(path))
      << path.toStdString();
}

TEST(RouterCheckScreenshots, EnglishAndGermanWideAndCompact) {
  const char* out = std::getenv("LANTERNWICK_ROUTER_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "LANTERNWICK_ROUTER_SCREENSHOTS names no folder";
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  QDir().mkpath(QString::fromUtf8(out));
  RouterProbeResult probe;
  probe.upnp = UpnpGateway{"AVM",
                           "FRITZ!Box 7590",
                           std::nullopt,
                           "198.51.100.7",
                           {{"UDP", 3074, 3074, "Xbox"}, {"TCP", 27036, 27036, std::nullopt}}};
  probe.firstHops = {"192.168.178.1", "10.0.0.1", "198.51.100.1"};
  probe.stun = routerStun({40000, 40002, 40004}, false);
  GatewayStallResult stall;
  {
    StallPoint own{"192.168.178.1", 1, false, {}};
    StallPoint gateway{"10.0.0.1", 2, false, {}};
    StallPoint provider{"198.51.100.1", 3, false, {}};
    StallPoint anchor{"1.1.1.1", 64, true, {}};
    for (int i = 0; i < 60; ++i) {
      const bool late = i % 9 == 4;
      own.rttMs.push_back(1.2 + (i % 3) * 0.3);
      gateway.rttMs.push_back(late ? 184.0 + i : 6.4);
      provider.rttMs.push_back(late ? 190.0 + i : 8.9);
      anchor.rttMs.push_back(late ? 201.0 + i : 14.2);
    }
    stall = classifyStall({own, gateway, provider, anchor});
  }
  for (const std::string language : {"en", "de"}) {
    const auto s = lookupAppLocalizations(AppLocale{language, "", ""});
    for (const int width : {1280, 720}) {
      const bool compact = width < 1000;
      const QString tag =
          QString::fromStdString(language) + QStringLiteral("-") + QString::number(width);
      {
        QWidget window;
        routerShoot(&window,
                    new RouterCheckPanel(
                        *s, RouterCheckPanelInputs{false, 1, probe, stall, [] {}, compact}),
                    width, compact ? 1500 : 1150,
                    QString::fromUtf8(out) + QStringLiteral("/router-check-") + tag +
                        QStringLiteral(".png"));
      }
      {
        QWidget window;
        routerShoot(
            &window,
            new RouterCheckPanel(*s, RouterCheckPanelInputs{true, 0.42, {}, {}, {}, compact}),
            width, compact ? 420 : 330,
            QString::fromUtf8(out) + QStringLiteral("/router-check-running-") + tag +
                QStringLiteral(".png"));
      }
    }
    // The review browser before a page is open, and after an address it refuses.
    test::TempDir dir;
    LanguagePreference preference(dir.path());
    test::runTask(preference.select(language));
    for (const bool refused : {false, true}) {
      for (const int width : {1280, 900}) {
        QWidget window;
        new AppLocaleScope(preference, &window);
        auto* host = new QWidget(&window);
        auto* hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        RouterReviewEnvironment env;
        // The text reader, as the Windows build has it: its notice says signing in is not
        // possible there.
        env.makeEngine = [] { return makeRouterTextReader(nullptr); };
        env.initialAddress = refused ? "http://admin@192.168.178.1/" : "192.168.178.1";
        auto* browser = new RouterReviewBrowser(
            std::move(env), [](std::optional<std::string>) {}, &window);
        hostLayout->addWidget(browser);
        if (refused) test::runTask(browser->openRouter());
        routerShoot(
            &window, host, width, 760,
            QString::fromUtf8(out) + QStringLiteral("/router-review-text-only-") +
                QString::fromStdString(language) + QLatin1Char('-') + QString::number(width) +
                (refused ? QStringLiteral("-refused") : QString()) + QStringLiteral(".png"));
      }
    }
  }
}

}  // namespace
}  // namespace lanternwick
