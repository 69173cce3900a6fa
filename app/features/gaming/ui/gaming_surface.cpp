/*
 * Builds the gaming section and keeps it in step with the view model. A change in the model
 * schedules one rebuild for a later pass of the event loop; the rebuild makes the hero, chart,
 * detail blocks and switches anew and swaps them in as one body. While a game runs, the hero holds
 * a live column that listens to the ping monitor itself, so a new ping does not rebuild the whole
 * section. Switches write back through the model, some by way of the elevated toggle callback. The
 * model must outlive the listening, which retire() ends.
 */
#include "app/features/gaming/ui/gaming_surface.h"

#include "app/core/background_work.h"
#include "app/features/gaming/game_endpoint_models.h"
#include "app/features/gaming/ui/gaming_hero.h"
#include "app/features/gaming/ui/gaming_surface_support.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/charts/charts.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"

#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {

// A block's body with its closing note under it. The note goes in the body, not the block's
// footer, so that it wraps at the block's width in the compact layout too.
QWidget* gamingWithNote(QWidget* main, const QString& note) {
  // A null main leaves the note on its own, as the empty server block on Windows uses it.
  auto stack = column();
  if (main) stack.add(main).space(12);
  stack.add(styledText(note, LanternwickType::interpretation()));
  return stack.widget();
}

// The hero's column while a game runs; follows the ping monitor by itself, once a second.
class GamingLiveColumn : public QWidget {
 public:
  GamingLiveColumn(GamingViewModel& model, QWidget* parent = nullptr)
      : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("gaming-live"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The listener captures this, so it has to be removed before the column dies; the destructor
    // does that through detach().
    listener_ = model_.sessionPingMonitor().addPointListener([this](const PingDataPoint&) {
      // Points that arrive before the timer fires share one rebuild. The column is the timer's
      // context object, so Qt drops the call if the column is destroyed first.
      if (!scheduled_) {
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
          scheduled_ = false;
          rebuild();
        });
      }
    });
    // The first build does not wait for a ping, so the column has content as soon as it exists.
    rebuild();
  }
  ~GamingLiveColumn() override { detach(); }
  // Stops listening to the ping monitor; the section calls it before it lets the controller go.
  void detach() {
    // A second call must not touch the model: the section may have detached this column and let
    // the controller go long before the destructor runs.
    if (!attached_) return;
    attached_ = false;
    model_.sessionPingMonitor().removePointListener(listener_);
  }

 private:
  // Chooses between the game server and the baseline as the source, builds a new column from it
  // and swaps that in for the old one.
  void rebuild() {
    const auto strings = appStrings(this);
    // This refers into what strings holds, so strings has to stay alive for as long as s is used.
    const AppLocalizations& s = *strings;
    auto stack = column();
    const auto server = GamingSessionReport::pickGameServer(model_.liveSessionServers());
    // A server that is known but has no points yet does not count. The figure, chart, label and
    // footer all follow this one flag, so they describe the same target.
    const bool serverTimeline = server && !server->timeline.empty();
    const auto timeline = serverTimeline ? server->timeline : model_.liveBaselineTimeline();
    std::optional<double> value;
    // A latency of 0 or less counts as no reading; with no server timeline either, the figure
    // becomes a dash.
    const auto latest = model_.sessionPingMonitor().latest();
    if (serverTimeline)
      value = server->latestLatencyMs();
    else if (latest && latest->latencyMs > 0)
      value = latest->latencyMs;

    QStringList heading{qs(s.gamingLiveTitle())};
    if (const auto game = model_.activeGame()) heading << qs(game->definition.displayName);
    const DateTime now = DateTime::local(std::chrono::system_clock::now());
    // If the system clock was set back behind the start, the difference is negative and the
    // formatter shows it as 0m.
    heading << gamingFormatSessionDuration(now.instant - model_.liveSessionStartedAt().instant);
    stack.add(gamingText(upperFor(s, heading.join(QStringLiteral(" \u00B7 "))),
                         LanternwickType::monoLabel().withColor(kGamingGreen),
                         "gaming-live-heading"));
    stack.space(8);
    // The figure is rounded to whole milliseconds, but its colour is chosen from the unrounded
    // value: 39.7 reads as 40 and is still green.
    const QString figure = value ? QString::number(std::llround(*value)) : QStringLiteral("\u2014");
    stack.add(gamingText(figure + QStringLiteral(" ") + qs(s.unitMilliseconds()),
                         LanternwickType::figureLarge().withColor(gamingLiveColor(value)),
                         "gaming-live-figure"));
    QString label = qs(s.gamingLiveBaseline());
    if (serverTimeline)
      label = server->isNearHop() ? qs(s.gamingLiveNearGameServer()) : qs(s.gamingLiveGameServer());
    stack.add(gamingText(upperFor(s, label), LanternwickType::monoLabel(), "gaming-live-label"));
    stack.space(10);
    // A line needs two points. Until then a placeholder of the same 96 takes the chart's place.
    if (timeline.size() < 2) {
      stack.add(new DashedPlaceholder(96));
    } else {
      TimelineChart::Data data;
      for (const auto& point : timeline) data.values.push_back(point.latencyMs);
      data.lineColor = lwColor(kGamingGreen);
      data.height = 96;
      data.axisLabels = {formatClock(model_.liveSessionStartedAt()), formatClock(now)};
      stack.add(new TimelineChart(std::move(data)));
    }
    stack.space(8);
    QString footer = qs(s.gamingLiveWaiting());
    if (serverTimeline) {
      footer = qs(server->display());
      // The baseline is added here because the large figure is the server's in this case. Without
      // a server timeline the large figure is the baseline already.
      if (latest && latest->latencyMs > 0) {
        footer += QStringLiteral(" \u00B7 ") + qs(s.gamingLiveBaseline()) + QStringLiteral(" ") +
                  gamingMs(latest->latencyMs, s);
      }
    }
    stack.add(gamingText(footer, LanternwickType::interpretation(), "gaming-live-footer"));
    swapContent(*layout_, content_, stack.widget(), this);
  }

  GamingViewModel& model_;
  QVBoxLayout* layout_;
  // A QPointer turns null if the shown widget is deleted elsewhere, so no stale address is handed
  // to the next swap.
  QPointer<QWidget> content_;
  quint64 listener_ = 0;
  bool attached_ = true;
  // True from the first point after a rebuild until the queued rebuild starts.
  bool scheduled_ = false;
};

// ---- Chart row and detail blocks ---------------------------------------------------------

QWidget* gamingChartRow(const std::optional<GamingSessionReport>& report,
                        const AppLocalizations& s) {
  const auto summary = report ? report->gameServer() : std::nullopt;
  // The points, the title and the spike reference all follow this flag. Mixing them would measure
  // one target's points against another's average. A server with a single point falls back to the
  // baseline.
  const bool serverPoints = summary && summary->timeline.size() >= 2;
  std::vector<SessionPingSnapshot> points;
  if (report) points = serverPoints ? summary->timeline : report->pingTimeline;
  QString title = qs(s.gamingChartTitle());
  if (report) {
    if (serverPoints) {
      title = summary->isNearHop() ? qs(s.gamingChartTitleNearHop(summary->display()))
                                   : qs(s.gamingChartTitleGameServer(summary->display()));
    } else {
      title = qs(s.gamingChartTitleBaseline());
    }
  }
  std::optional<QString> meta;
  // A single point is still counted in the meta text, although the chart itself shows a
  // placeholder.
  if (!points.empty()) meta = qs(s.gamingChartMeta(static_cast<std::int64_t>(points.size())));
  QWidget* body = nullptr;
  if (!report || points.size() < 2) {
    body = new DashedPlaceholder(124);
  } else {
    const double reference = serverPoints ? summary->averageLatencyMs : report->avgLatencyMs;
    TimelineChart::Data data;
    for (const auto& point : points) data.values.push_back(point.latencyMs);
    data.lineColor = lwColor(kGamingGreen);
    data.height = 124;
    data.axisLabels = {gamingClockAt(report->startedAt), gamingClockAt(report->endedAt)};
    // Whole seconds, the unit the points' offsets are compared in. A session shorter than one
    // second gives 0, which the position below must not divide by.
    const auto length =
        std::chrono::duration_cast<std::chrono::seconds>(report->duration()).count();
    for (const auto index : gamingSpikeIndices(points, reference)) {
      TimelineEvent event;
      // The position is a fraction of the session: a spike 90 seconds into a 600-second session
      // sits at 0.15.
      event.position = length > 0 ? static_cast<double>(points[index].secondsFromStart) /
                                        static_cast<double>(length)
                                  : 0;
      event.value = points[index].latencyMs;
      event.color = lwColor(kGamingYellow);
      data.events.push_back(event);
    }
    body = new TimelineChart(std::move(data));
  }
  auto* block = new DetailBlock(title, body, meta);
  block->setObjectName(QStringLiteral("gaming-chart"));
  return block;
}

QWidget* gamingTimelineBlock(const std::optional<GamingSessionReport>& report,
                             const AppLocalizations& s) {
  if (!report) {
    return new DetailBlock(qs(s.gamingTimelineTitle()), nullptr, std::nullopt,
                           qs(s.overviewInterpNotMeasured()));
  }
  auto list = column();
  // These rows come from the session's own ping timeline, even when the chart shows the game
  // server's points.
  const auto& points = report->pingTimeline;
  // At most the last four points: with 10 points the rows start at index 6. The size test comes
  // first because an unsigned subtraction from fewer than 4 would wrap round to a huge index.
  const std::size_t first = points.size() > 4 ? points.size() - 4 : 0;
  const auto addRow = [&](const QString& clock, const QString& text) {
    auto line = row();
    line.add(gamingText(clock, LanternwickType::monoMeta())).space(12);
    line.add(gamingText(text, LanternwickType::listRow()), 1);
    list.add(line.widget()).space(6);
  };
  for (std::size_t i = first; i < points.size(); ++i) {
    const QString latency = QString::number(std::llround(points[i].latencyMs)) +
                            QStringLiteral(" ") + qs(s.unitMilliseconds());
    addRow(gamingClockAt(report->startedAt, points[i].secondsFromStart),
           qs(s.gamingTimelinePing(latency.toStdString())));
  }
  // Added outside the loop, so a report without any points still has one row.
  addRow(gamingClockAt(report->endedAt), qs(s.gamingSessionEnded()));
  return new DetailBlock(qs(s.gamingTimelineTitle()),
                         gamingWithNote(list.widget(), qs(s.gamingExitNotClassified())));
}

// The caller passes the latency because the right figure depends on the session: the latest while
// it runs, the average once it is over.
QWidget* gamingServerLine(const SessionServerSummary& server, bool isGameServer, double latency,
                          const AppLocalizations& s) {
  auto line = row();
  auto left = column();
  left.add(gamingText(qs(server.display()), LanternwickType::listRow().withColor(
                                                isGameServer ? kGamingLight : kGamingGrey)));
  QStringList tags{QString::fromStdString(server.protocol).toUpper()};
  // A server that never answered gets no method tag. A near hop without an address falls through
  // to the ping tag, since the near-hop text needs that address.
  if (server.replies > 0) {
    if (server.method == "tcpConnect")
      tags << qs(s.deskGameServerMethodHandshake());
    else if (server.method == "nearHop" && server.hopAddress)
      tags << qs(s.deskGameServerMethodNearHop(*server.hopAddress));
    else
      tags << qs(s.deskGameServerMethodPing());
  }
  if (const auto owner = knownNetworkOwner(server.address)) tags << qs(*owner);
  // The game role is tested first, so a game server on a web port is not tagged as web.
  if (isGameServer)
    tags << qs(s.deskGameServerRoleGame());
  else if (isWebPort(server.port))
    tags << qs(s.deskGameServerRoleWeb());
  left.add(
      gamingText(tags.join(QStringLiteral(" \u00B7 ")),
                 LanternwickType::monoMeta().withColor(isGameServer ? kGamingGreen : kGamingGrey)));
  line.add(left.widget(), 1);
  QString right = qs(s.deskGameServerSilent());
  // Latency and loss are shown only with at least one reply behind them. Both are rounded to whole
  // numbers, so 41.6 reads as 42.
  if (server.replies > 0) {
    right =
        qs(s.deskGameServerLatency(QString::number(latency, 'f', 0).toStdString(),
                                   QString::number(server.lossPercent(), 'f', 0).toStdString()));
  }
  line.add(gamingText(right, LanternwickType::monoValue()), 0, Qt::AlignRight | Qt::AlignTop);
  return line.widget();
}

QWidget* gamingServersBlock(GamingViewModel& model,
                            const std::optional<GamingSessionReport>& report,
                            const AppLocalizations& s, const std::function<void()>& turnOn) {
  const QString title = qs(s.deskGameServerSessionTitle());
  // The reasons for an empty block are tested in order: discovery is not possible, not agreed to,
  // found nothing, or had no session to look at. Each returns its own text, and only the missing
  // consent offers an action.
  if (!model.canDiscoverGameServers()) {
    return new DetailBlock(title, nullptr, std::nullopt,
                           qs(s.deskGameServerDiscoveryUnsupported()));
  }
  if (model.gameServerConsent() != GameEndpointConsent::granted) {
    auto* action = new SecondaryAction(qs(s.deskGameServerTurnOn()), {}, turnOn);
    action->setObjectName(QStringLiteral("gaming-turn-on-discovery"));
    return new DetailBlock(title, nullptr, std::nullopt, qs(s.deskGameServerDiscoveryOff()),
                           action);
  }
  const bool live = model.isGamingSessionActive();
  // While a game runs its current servers are shown, even if a report of an earlier session is at
  // hand. With neither, the list is empty.
  std::vector<SessionServerSummary> servers = live     ? model.liveSessionServers()
                                              : report ? report->servers
                                                       : std::vector<SessionServerSummary>();
  const auto game = GamingSessionReport::pickGameServer(servers);
  // The game server ranks 0, other servers 1 and those on web ports 2. Found as web, game, other,
  // they are shown as game, other, web.
  const auto rank = [&](const SessionServerSummary& server) {
    if (game && server == *game) return 0;
    return isWebPort(server.port) ? 2 : 1;
  };
  // A stable sort keeps servers of equal rank in the order they came, so the rows do not change
  // places between rebuilds without cause.
  std::stable_sort(servers.begin(), servers.end(),
                   [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  // Open ports are read for a running session only; a finished report shows none.
  const std::vector<ObservedLocalPort> ports =
      live ? model.observedLocalPorts() : std::vector<ObservedLocalPort>();
  if (servers.empty() && ports.empty()) {
    // Having found nothing is said only when there is a session to speak of; otherwise the block
    // says that nothing was measured.
    if (live || report) {
      QWidget* note = (model.platform() == TargetPlatform::windows)
                          ? gamingWithNote(nullptr, qs(s.deskGameServerWindowsTcpOnly()))
                          : nullptr;
      return new DetailBlock(title, note, std::nullopt, qs(s.deskGameServerNoneFound()));
    }
    return new DetailBlock(title, nullptr, std::nullopt, qs(s.overviewInterpNotMeasured()));
  }
  auto list = column();
  if (!ports.empty()) {
    // The game's own open ports: not ports to forward, which the guide explains.
    QStringList shown;
    for (const auto& port : ports) shown << qs(port.display());
    list.add(gamingText(
                 qs(s.deskGameServerObservedPorts(shown.join(QStringLiteral(", ")).toStdString())),
                 LanternwickType::listRow(), "gaming-observed-ports"))
        .space(4);
    list.add(gamingText(qs(s.deskGameServerObservedPortsNote()), LanternwickType::interpretation(),
                        "gaming-observed-ports-note"))
        .space(6);
    const auto guide = makerWebPage(QStringLiteral("/tools/port-forwarding"));
    std::function<void()> open;
    // The address is copied into the handler, because guide is gone by the time the button is
    // clicked.
    if (guide) open = [page = *guide] { openWebAddress(page); };
    // A build that names no web site shows the guide unavailable.
    auto* action = new SecondaryAction(qs(s.deskGamePortForwardingGuide()),
                                       glyphIcon(KitGlyph::openInNew), open);
    action->setObjectName(QStringLiteral("gaming-port-forwarding-guide"));
    list.add(action, 0, Qt::AlignLeft).space(10);
  }
  for (const auto& server : servers) {
    // Uses the same live flag as the choice of servers, so a finished session shows its average
    // and not its last ping.
    const double latency = live ? server.latestLatencyMs() : server.averageLatencyMs;
    list.add(gamingServerLine(server, game && server == *game, latency, s)).space(8);
  }
  return new DetailBlock(title,
                         gamingWithNote(list.widget(), qs(s.deskGameServerDiscoveryLocalOnly())));
}

// Switching the pause on means programs will be ended by force while a game runs, which loses
// their unsaved work: the user sees the whole list and agrees first. A refusal leaves the switch
// off (the model did not change, so the switch is shown off again).
QCoro::Task<void> gamingConfirmForceClose(QPointer<QWidget> context, GamingViewModel* m,
                                          GamingElevatedToggle elevatedToggle) {
  // The context is a weak pointer because the block can be rebuilt while the dialog is open. The
  // model pointer is a plain one, so the model has to outlive the wait.
  if (!context) co_return;
  const auto strings = appStrings(context.data());
  const auto& s = *strings;
  auto content = column();
  content.add(styledText(qs(s.gamingForceCloseBody()), LanternwickType::body())).space(10);
  // The names come from the list of suspendable targets itself and not from what is running now,
  // so the user agrees to everything the switch may end.
  for (const auto& target : suspendableTargets()) {
    // The programs' and services' own names, as the task list shows them.
    auto* line = styledText(qs(target.name), LanternwickType::listRow(), 1);
    line->setObjectName(QStringLiteral("gaming-force-close-") + qs(target.id));
    content.add(line).space(4);
  }
  std::vector<ShellDialog::Button> buttons = {
      ShellDialog::Button::answering(qs(s.deskCancel()), false, false,
                                     QStringLiteral("gaming-force-close-cancel")),
      ShellDialog::Button::answering(qs(s.gamingForceCloseConfirm()), true, true,
                                     QStringLiteral("gaming-force-close-confirm")),
  };
  QPointer<ShellDialog> dialog = new ShellDialog(context->window(), qs(s.gamingForceCloseTitle()),
                                                 content.widget(), std::move(buttons), true, 560);
  dialog->setObjectName(QStringLiteral("gaming-force-close-dialog"));
  const bool agreed = co_await dialogAnswer(dialog);
  if (!agreed) {
    // Nothing changed in the model: show the switch as it is again.
    if (context) {
      // If the block was rebuilt during the wait, context is null and this is skipped: the new
      // switch has already read its value from the model.
      if (auto* toggle =
              context->findChild<ToggleWithConsequence*>(QStringLiteral("gaming-pause-switch"))) {
        toggle->setValue(m->autoSuspendProcesses());
      }
    }
    co_return;
  }
  // With an elevated toggle the setter is handed over, and this function does not change the model
  // itself. Without one the model is set directly.
  if (elevatedToggle)
    elevatedToggle(context, true, [m](bool on) { m->setAutoSuspend(on); });
  else
    m->setAutoSuspend(true);
}

// Builds the pause switch and the short list of running programs under it. Switching off takes
// effect without a question; switching on goes through gamingConfirmForceClose first.
QWidget* gamingPauseBlock(GamingViewModel& model, const AppLocalizations& s, bool compact,
                          const GamingElevatedToggle& elevatedToggle) {
  auto stack = column();
  GamingViewModel* m = &model;
  // The handler keeps this weak pointer to the stack. It must be a widget above the switch, since
  // the refusal path searches its children for it.
  QPointer<QWidget> context(stack.widget());
  auto* toggle = new ToggleWithConsequence(
      qs(s.gamingPauseToggleLabel()),
      (model.platform() == TargetPlatform::windows) ? qs(s.gamingPauseConsequenceWindows())
                                                    : qs(s.gamingPauseConsequenceOtherOs()),
      model.autoSuspendProcesses(),
      [m, context, elevatedToggle](bool value) {
        if (!value) {
          if (elevatedToggle)
            elevatedToggle(context, false, [m](bool on) { m->setAutoSuspend(on); });
          else
            m->setAutoSuspend(false);
          return;
        }
        // The coroutine runs detached because the handler cannot wait for the dialog. Until the
        // user agrees, the switch shows on while the model still says off.
        startDetached(gamingConfirmForceClose(context, m, elevatedToggle));
      },
      compact);
  // gamingConfirmForceClose finds the switch by this name, so the two must change together.
  toggle->setObjectName(QStringLiteral("gaming-pause-switch"));
  toggle->setEnabled(model.canApplySystemChanges());
  stack.add(toggle).space(10);
  const auto& apps = model.runningBandwidthApps();
  if (apps.empty()) {
    stack.add(gamingText(qs(s.overviewUploadingNoneOpen()), LanternwickType::interpretation()));
  }
  // No more than four programs are listed; with six running, the last two are left out without a
  // note.
  for (std::size_t i = 0; i < apps.size() && i < 4; ++i) {
    // Each row leads with the mark of its kind of program.
    ShellGlyph glyph = ShellGlyph::search;
    switch (apps[i].category) {
      case SuspendCategory::cloudSync:
        glyph = ShellGlyph::cloudSync;
        break;
      case SuspendCategory::windowsUpdate:
        glyph = ShellGlyph::systemUpdate;
        break;
      case SuspendCategory::communication:
        glyph = ShellGlyph::forum;
        break;
      case SuspendCategory::gamePlatform:
        glyph = ShellGlyph::gamepad;
        break;
      // Keeps the search mark set before the switch.
      case SuspendCategory::systemIndex:
        break;
    }
    auto line = row();
    line.widget()->setObjectName(QStringLiteral("gaming-pause-app"));
    line.add(new GlyphBox(glyph, lwColor(LanternwickColors::textBody), 15), 0, Qt::AlignVCenter)
        .space(10);
    auto* name = gamingText(qs(apps[i].name), LanternwickType::listRow(), nullptr, 1);
    // An ignored width hint lets a long name give way to the row's width instead of stretching the
    // block.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line.add(name, 1, Qt::AlignVCenter);
    stack.add(line.widget()).space(4);
  }
  return new DetailBlock(qs(s.gamingPauseTitle()), stack.widget());
}

QWidget* gamingRecentBlock(const GamingViewModel& model, const AppLocalizations& s) {
  const auto& history = model.sessionHistory();
  QWidget* child = nullptr;
  std::optional<QString> interpretation;
  if (history.empty()) {
    interpretation = qs(s.deskNoGamingSessions());
  } else {
    auto list = column();
    // Shows up to five sessions, in the order the history keeps them.
    for (std::size_t i = 0; i < history.size() && i < 5; ++i) {
      const auto& report = history[i];
      const auto server = report.gameServer();
      // gamingSpikeCount prefers the game server just as the latency below does, so both figures
      // of a row speak of the same target.
      const int spikes = gamingSpikeCount(report);
      auto line = row();
      line.add(gamingText(qs(gamingGameName(report)), LanternwickType::listRow(), nullptr, 1), 1);
      line.add(gamingText(gamingMs(server ? server->averageLatencyMs : report.avgLatencyMs, s),
                          LanternwickType::monoValue()));
      line.space(16);
      auto* count = gamingText(
          QString::number(spikes),
          LanternwickType::monoValue().withColor(spikes > 0 ? kGamingYellow : kGamingGrey));
      // The minimum width keeps one-digit and two-digit counts from shifting the latency column
      // between rows.
      count->setMinimumWidth(24);
      line.add(count);
      list.add(line.widget()).space(6);
    }
    child = list.widget();
  }
  auto* block = new DetailBlock(qs(s.gamingRecentTitle()), child, qs(s.gamingRecentSubtitle()),
                                interpretation);
  block->setObjectName(QStringLiteral("gaming-recent"));
  return block;
}

// Builds the switches that act while a game runs. One that the platform cannot use stays visible
// but disabled, with a text that gives the reason, except port sharing, which is left out
// altogether.
QWidget* gamingDuringGame(GamingViewModel& model, const AppLocalizations& s, bool compact,
                          const GamingElevatedToggle& elevatedToggle,
                          std::function<void(bool)> setAutoBoost) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("gaming-during-game"));
  GamingViewModel* m = &model;
  const bool windows = model.platform() == TargetPlatform::windows;
  // Boost's own flag: it runs without administrator rights, so only Windows can use it.
  auto* boost = new ToggleWithConsequence(
      qs(s.boostAuto()),
      windows ? qs(s.boostAutoHelp()) : qs(s.deskAvailableWithWindowsOptimization()),
      model.autoBoost(), windows ? std::move(setAutoBoost) : std::function<void(bool)>{}, compact);
  boost->setObjectName(QStringLiteral("gaming-auto-boost"));
  // Off Windows the switch is also given an empty handler, so setAutoBoost is not reachable
  // through it.
  boost->setEnabled(windows);
  stack.add(boost).space(12);

  // The power switch's handler passes this on to the elevated toggle; being weak, it turns null
  // when the block is replaced.
  QPointer<QWidget> powerContext(stack.widget());
  auto* power = new ToggleWithConsequence(
      qs(s.deskSwitchPowerPlan()), qs(s.deskSwitchPowerBehavior()), model.autoPowerPlan(),
      [m, powerContext, elevatedToggle](bool value) {
        if (elevatedToggle)
          elevatedToggle(powerContext, value, [m](bool on) { m->setAutoPowerPlan(on); });
        else
          m->setAutoPowerPlan(value);
      },
      compact);
  power->setObjectName(QStringLiteral("gaming-power-plan"));
  stack.add(power).space(12);

  // Decides both the explaining text and whether the switch can be used, so the two agree.
  const bool discovery = model.canDiscoverGameServers();
  auto* servers = new ToggleWithConsequence(
      qs(s.deskGameServerDiscoveryToggle()),
      discovery ? qs(s.deskGameServerDiscoveryDescription())
                : qs(s.deskGameServerDiscoveryUnsupported()),
      model.gameServerConsent() == GameEndpointConsent::granted,
      [m](bool value) { startDetached(m->setGameServerDiscoveryConsent(value)); }, compact);
  // showDuringGame finds the switch by this name: it puts "gaming-" before the "server-discovery"
  // that the server block's action passes.
  servers->setObjectName(QStringLiteral("gaming-server-discovery"));
  servers->setEnabled(discovery);
  stack.add(servers);

  if (windows) {
    stack.space(12);
    auto* sharing = new ToggleWithConsequence(
        qs(s.deskGamePortSharingTitle()), qs(s.deskGamePortSharingDescription()),
        model.gamePortSharingEnabled(),
        [m](bool value) { startDetached(m->setGamePortSharingEnabled(value)); }, compact);
    sharing->setObjectName(QStringLiteral("gaming-port-sharing"));
    stack.add(sharing);
  }
  return new DetailBlock(qs(s.gamingDuringGameTitle()), stack.widget(), std::nullopt,
                         qs(s.gamingDuringGameIntro()));
}

}  // namespace

// ---- Derived values ------------------------------------------------------------------------

std::optional<GamingSessionReport> gamingShownReport(const GamingViewModel& model) {
  // The last session's report goes first, then the front of the history. With neither, the section
  // shows its not-measured texts.
  if (model.lastSessionReport()) return model.lastSessionReport();
  if (!model.sessionHistory().empty()) return model.sessionHistory().front();
  return std::nullopt;
}

std::string gamingGameName(const GamingSessionReport& report) {
  // The known definition's name goes first, so a game reads the same in every place; the name
  // stored in the report serves for an id that has no definition.
  if (const auto* definition = findGameDefinition(report.gameId)) return definition->displayName;
  return report.gameName;
}

QString gamingFormatSessionDuration(std::chrono::microseconds duration) {
  // A negative duration counts as 0. Minutes are cut off, not rounded: 5,400,000,000 microseconds
  // give 1 hour and 90 % 60 = 30 minutes, "1h 30m", while 59 seconds give "0m".
  const auto micros = std::max<std::int64_t>(0, duration.count());
  const std::int64_t hours = micros / 3'600'000'000LL;
  const std::int64_t minutes = (micros / 60'000'000LL) % 60;
  if (hours == 0) return QStringLiteral("%1m").arg(minutes);
  return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
}

int gamingSpikeCount(const GamingSessionReport& report) {
  // The game server's own count replaces the baseline's, even when it is 0; the two are not added
  // up.
  if (const auto server = report.gameServer()) return server->spikeCount();
  return report.latencySpikeCount;
}

GamingSessionVerdict gamingSessionVerdict(const GamingSessionReport& report) {
  GamingSessionVerdict verdict;
  verdict.spikes = gamingSpikeCount(report);
  // Starts from the session's total loss and takes the game server's if that is higher: 1 percent
  // in total and 4 at the server give 4.
  verdict.lossPercent = report.totalPacketLossPercent;
  if (const auto server = report.gameServer())
    verdict.lossPercent = std::max(verdict.lossPercent, server->lossPercent());
  // A stall with another locus does not count against the session, matching the hero, which has no
  // text for it.
  verdict.stalled = report.stall && (report.stall->locus == StallLocus::ownRouter ||
                                     report.stall->locus == StallLocus::ispGateway ||
                                     report.stall->locus == StallLocus::provider);
  return verdict;
}

std::vector<std::size_t> gamingSpikeIndices(const std::vector<SessionPingSnapshot>& points,
                                            double reference) {
  std::vector<std::size_t> indices;
  // Written as a negation so that a NaN reference is turned away along with 0 and negative ones.
  // With a reference of 0, each point above 0 would count as a spike.
  if (points.empty() || !(reference > 0)) return indices;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The limit itself is no spike: with a reference of 30, 60 is not marked and 61 is.
    if (points[i].latencyMs > 2 * reference) indices.push_back(i);
  }
  // Sorting by latency, highest first, makes the cut below keep the six worst spikes instead of
  // the six earliest. The result is therefore in order of latency, not of time; equal values keep
  // their time order.
  std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
    return points[a].latencyMs > points[b].latencyMs;
  });
  if (indices.size() > 6) indices.resize(6);
  return indices;
}

QRgb gamingLiveColor(std::optional<double> latencyMs) {
  if (!latencyMs) return kGamingDim;
  // Yellow includes both of its limits: 39.9 is green, 40 and 80 are yellow, 80.1 is orange.
  if (*latencyMs < 40) return kGamingGreen;
  if (*latencyMs <= 80) return kGamingYellow;
  return kGamingOrange;
}

// ---- The section ---------------------------------------------------------------------------

// The switch may be rebuilt while Boost saves; the section, checked after each wait, carries on.
QCoro::Task<void> GamingSurface::gamingSetAutoBoost(QPointer<GamingSurface> self, bool on) {
  if (!self) co_return;
  const bool changed = co_await self->model_.setAutoBoost(on);
  // The follow-up runs only after a real change to on. The section is tested again here because it
  // may have been destroyed during the wait.
  if (!changed || !on || !self || !self->afterAutoBoostOn_) co_return;
  // Copied out of the section, so the function object stays alive even if the section goes while
  // its task is awaited.
  auto afterOn = self->afterAutoBoostOn_;
  co_await afterOn(self.data());
}

GamingSurface::GamingSurface(GamingViewModel& model, std::function<void()> openWatch,
                             GamingElevatedToggle elevatedToggle, QWidget* parent)
    : QWidget(parent),
      model_(model),
      openWatch_(std::move(openWatch)),
      elevatedToggle_(std::move(elevatedToggle)) {
  setObjectName(QStringLiteral("gaming-section"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // Registered before the load of running programs starts, so a change announced during the load
  // is not missed.
  listenerId_ = model_.addListener([this](Changes) { scheduleRebuild(); });
  rebuild();
  startDetached(model_.loadRunningBandwidthApps());
}

GamingSurface::~GamingSurface() {
  // Runs before QWidget's destructor deletes the children, so a live column is already detached
  // when its own destructor runs.
  retire();
}

void GamingSurface::retire() {
  // An id of 0 marks the section as retired. This makes a second call harmless, as when the owner
  // retires it before deleting it, and stops scheduleRebuild from queuing more work.
  if (listenerId_ != 0) model_.removeListener(listenerId_);
  listenerId_ = 0;
  for (auto* widget : findChildren<QWidget*>(QStringLiteral("gaming-live"))) {
    // The class has no Q_OBJECT macro, so qobject_cast is not available for it.
    if (auto* live = dynamic_cast<GamingLiveColumn*>(widget)) live->detach();
  }
}

void GamingSurface::scheduleRebuild() {
  // Several changes within one pass lead to one rebuild; a retired section schedules none.
  if (rebuildScheduled_ || listenerId_ == 0) return;
  rebuildScheduled_ = true;
  QPointer<GamingSurface> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // Cleared before the rebuild, so a change reported while it runs can schedule the next one.
    self->rebuildScheduled_ = false;
    self->rebuild();
  });
}

void GamingSurface::showDuringGame(std::optional<QString> switchName) {
  QPointer<GamingSurface> self(this);
  QTimer::singleShot(0, this, [self, switchName] {
    // Tested when the timer fires and not when the call is made, because the body may have been
    // replaced in between.
    if (!self || !self->duringGame_ || !self->body_) return;
    // Reads duringGame_ again when it runs: the glide takes time, and a rebuild in the meantime
    // would have put a new block in place. Without a switch name the focus stays where it is.
    auto focus = [self, switchName] {
      if (!self || !self->duringGame_ || !switchName) return;
      if (auto* target =
              self->duringGame_->findChild<QWidget*>(QStringLiteral("gaming-") + *switchName)) {
        target->setFocus(Qt::OtherFocusReason);
      }
    };
    // A body that is not a scroll area has nothing to move, so the switch just takes the focus.
    auto* scroll = qobject_cast<QScrollArea*>(self->body_);
    if (!scroll || !scroll->widget()) {
      focus();
      return;
    }
    // The block's top comes to a tenth of the visible height: a short glide, or a jump when the
    // user asked for less motion. The switch takes the focus once the block is in view.
    const QPoint top = self->duringGame_->mapTo(scroll->widget(), QPoint(0, 0));
    QScrollBar* bar = scroll->verticalScrollBar();
    // With the block at 900 and a visible height of 600 the target is 840. The clamp keeps it
    // within the bar: a block at 20 gives 0, and a maximum of 700 would hold it at 700.
    const int wanted = std::clamp(top.y() - scroll->viewport()->height() / 10, 0, bar->maximum());
    if (self->model_.reduceMotion() || bar->value() == wanted) {
      bar->setValue(wanted);
      focus();
      return;
    }
    // The bar owns the glide, so a rebuild that deletes the bar ends the animation with it.
    auto* glide = new QPropertyAnimation(bar, "value", bar);
    glide->setObjectName(QStringLiteral("gaming-landing-scroll"));
    glide->setDuration(220);
    glide->setStartValue(bar->value());
    glide->setEndValue(wanted);
    glide->setEasingCurve(QEasingCurve::OutCubic);
    // The section is the connection's context, so Qt drops the focus step if the section is gone
    // before the glide ends.
    QObject::connect(glide, &QPropertyAnimation::finished, self.data(), focus);
    glide->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

// Builds a whole new body from the model's present state and swaps it for the old one. Widgets are
// not updated in place, so pointers into the former body must not be kept across this call.
void GamingSurface::rebuild() {
  const auto strings = appStrings(this);
  const AppLocalizations& s = *strings;
  const bool compact = model_.compactLayout();
  // Read once and passed to the hero, chart, timeline and servers, so they all show the same
  // session.
  const auto report = gamingShownReport(model_);

  QWidget* right = model_.isGamingSessionActive()
                       ? static_cast<QWidget*>(new GamingLiveColumn(model_))
                       : gamingReadinessColumn(model_, s);
  std::vector<SurfaceRow> rows;
  // Side by side from 1240 pixels, stacked (text first) below.
  auto* hero =
      new HeroRow(gamingHeroText(report, model_, s, openWatch_), right, compact, std::nullopt);
  hero->setObjectName(QStringLiteral("gaming-hero"));
  rows.push_back({hero});
  rows.push_back({gamingChartRow(report, s)});
  // The handlers below live in widgets and run later, so they hold the section weakly.
  QPointer<GamingSurface> self(this);
  const std::function<void()> turnOn = [self] {
    if (self) self->showDuringGame(QStringLiteral("server-discovery"));
  };
  rows.push_back(
      {new DetailRow(
           {gamingTimelineBlock(report, s), gamingServersBlock(model_, report, s, turnOn),
            gamingPauseBlock(model_, s, compact, elevatedToggle_), gamingRecentBlock(model_, s)},
           {}, compact),
       false, 220});
  const auto setAutoBoost = [self](bool on) {
    if (self) startDetached(gamingSetAutoBoost(self, on));
  };
  QWidget* during = gamingDuringGame(model_, s, compact, elevatedToggle_, setAutoBoost);
  rows.push_back({during});
  auto* body = new SurfaceBody(std::move(rows), compact, this);
  body->setObjectName(QStringLiteral("gaming-body-scroll"));
  swapContent(*layout_, body_, body, this);
  // showDuringGame measures this block inside the scroll area of body_, so both must come from the
  // same build.
  duringGame_ = during;
}

}  // namespace lanternwick
