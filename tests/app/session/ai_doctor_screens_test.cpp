// The AI Doctor end to end: the real controller and client against a loopback backend that
// answers as the maker's does.
#include "app/features/ai_doctor/ui/ai_doctor_chat_widgets.h"
#include "app/features/ai_doctor/ui/ai_doctor_page.h"
#include "app/features/ai_doctor/ui/ai_doctor_surface.h"
#include "app/features/ai_doctor/ui/copilot_analysis_card.h"
#include "app/features/ai_doctor/windows_crash_discovery.h"
#include "app/features/diagnostics/ui/windows_assistance_panel.h"
#include "app/features/monitoring/watch_view_model.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/shell/ai_doctor_tools.h"
#include "app/ui/shell/dashboard_page.h"
#include "app/ui/shell/desktop_shell.h"
#include "tests/app/features/ai_doctor/ai_doctor_fixtures.h"
#include "tests/support/desktop_ui_harness.h"

#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::RecordedRequest;

// The maker's backend as far as the AI doctor speaks to it; `refuseChat` answers every question
// with a quota refusal.
struct DoctorStubBackend {
  // Checked before `nextAnswer`, so a refused question leaves a queued answer in place for the
  // next one.
  bool refuseChat = false;
  // Answers the next question with this text instead of repeating it.
  std::string nextAnswer;
  // The handler captures `this`, so the stub has to stay where it was built. The server is
  // declared last: the two fields above exist before the first request can arrive and are still
  // there while the server shuts down.
  test::LoopbackHttpServer server{
      [this](const RecordedRequest& request) { return answer(request); }};

  // Routes on the path alone. The setting recommendations come before the credential check because
  // they are answered without sign-in; the paths below it need both headers.
  test::ScriptedReply answer(const RecordedRequest& request) {
    // The setting recommendations name only the RSS setting (no energy-efficient Ethernet).
    if (request.path() == "/api/os-settings") {
      // This list is one half of a filter: the analysis below proposes three fixes, and `win-rss`
      // is the one that both replies name.
      return test::answer(
          200,
          R"({"recommendations":[{"id":"win-rss","setting":"Receive Side Scaling","path":"p"}]})");
    }
    // A request that lacks either header gets a 401, so a test that sees an answer has also shown
    // that the client sent both.
    if (request.header("x-lanternwick-app-key").isEmpty() ||
        request.header("authorization").isEmpty()) {
      return test::answer(401, R"({"error":"Sign-in required.","code":"auth"})");
    }
    // Parsed with exceptions off: a malformed body gives a discarded value instead of throwing out
    // of the server's handler.
    const Json body = Json::parse(request.body.toStdString(), nullptr, false);
    if (request.path() == "/api/diagnostic-copilot") {
      // The three fixes are chosen to be told apart: one for macOS, one Windows id that the
      // recommendations leave out, and one that they name. The card should offer just the last.
      return test::answer(200, R"({"summary":"Upload traffic fills your router's queue.",
        "confidence":"medium","likelyCauses":["Cloud backup uploads"],"nextActions":["Limit uploads"],
        "hostFixes":[{"operationId":"macos-flush-dns","rationale":"Clears stale names."},
          {"operationId":"win-eee","rationale":"Keeps the adapter awake."},
          {"operationId":"win-rss","rationale":"Spreads receive work over cores."}],
        "evidenceFor":[],"limitations":[]})");
    }
    if (request.path() == "/api/diagnostic-chat") {
      if (refuseChat)
        return test::answer(429, R"({"error":"Daily AI limit reached.","code":"quota"})");
      // `std::exchange` hands the text out and empties the field in one step, so it serves a
      // single question and the next is echoed again. The emptied field also tells a test that the
      // answer has left the backend. An empty string means that nothing is queued.
      if (!nextAnswer.empty())
        return test::answer(200, QByteArray::fromStdString(std::exchange(nextAnswer, {})));
      const auto& messages = body["messages"];
      // The echo shows what arrived: the last message's text and the number of samples in the
      // report. "Why?" with three samples comes back as "You asked: Why? (3 samples)", so a test
      // can check the sent question through the shown answer.
      return test::answer(200,
                          QByteArray::fromStdString(
                              "You asked: " + messages.back()["content"].get<std::string>() + " (" +
                              std::to_string(body["report"]["samples"].size()) + " samples)"));
    }
    if (request.path() == "/api/ai/feedback") return test::answer(204);
    return test::answer(404, R"({"error":"Not found."})");
  }

  // Walks the recorded requests from the newest back, so after several questions it gives the
  // latest body for that path. With no such request it returns a null value, which tests also use
  // to wait for a request to arrive.
  Json lastBody(const char* path) const {
    for (auto it = server.requests().rbegin(); it != server.requests().rend(); ++it) {
      if (it->path() == path) return Json::parse(it->body.toStdString());
    }
    return Json();
  }
};

// Joins a private backend and a screen harness for one test. Each bed has its own server,
// identity, telemetry and window, so a consent or an event from one case can't reach the next.
struct DoctorScreenBed {
  explicit DoctorScreenBed(std::vector<ConnectionTestResult> history) {
    // The port is read from the server, which is already running here because `backend` is
    // declared first. The harness and the chat service must both be given this same port, or part
    // of the traffic would miss the stub.
    harness.apiBaseUrl = "http://127.0.0.1:" + std::to_string(backend.server.port());
    harness.identity = std::make_shared<test::DoctorIdentityStore>();
    // The chat service shares the harness's identity store, so both sides act as the same
    // signed-in user.
    harness.diagnosticChat = std::make_shared<DiagnosticChatService>(
        "http://127.0.0.1:" + std::to_string(backend.server.port()), harness.identity, "dev-key");
    // Comes last: the addresses, the identity and the chat service are in place before the harness
    // starts.
    harness.start("", history);
  }
  // Declared before `harness` so that it is destroyed after it: requests still open while the
  // screens are torn down find a live server.
  DoctorStubBackend backend;
  test::ScreenHarness harness;

  // Finds the button by its key and clicks it. The checks matter because Qt ignores `click()` on a
  // disabled button, and the test would then fail later for no visible reason. A failed ASSERT
  // leaves this helper but not the test that called it.
  void click(const QString& key) {
    auto* button = harness.find<QAbstractButton>(key);
    ASSERT_NE(button, nullptr) << key.toStdString();
    ASSERT_TRUE(button->isEnabled()) << key.toStdString();
    button->click();
    test::settle();
  }
  // Puts the text into the field unchanged and presses the send button. `click` settles the event
  // loop, so a short answer may already be there on return; tests that must catch the chat while
  // it is sending call `send()` themselves.
  void ask(AiDoctorSurface* chat, const QString& question) {
    chat->questionField()->setPlainText(question);
    click(QStringLiteral("ai-doctor-send"));
  }
  // The dialog's answer resumes its flow from the event loop before the closed dialog is
  // deleted, as in the running program; `test::settle` would delete it first.
  void answer(ShellDialog* dialog, bool value) {
    dialog->answer(value);
    // Five passes of up to 10 ms let the waiting flow take several steps. Called like this,
    // outside a running event loop, `processEvents` leaves deferred deletions alone, which is what
    // keeps the closed dialog alive.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Waits for the dialog, since flows open it from the event loop and not within the call that
  // starts them. Gives null when the wait runs out, so callers assert on the result. It goes by
  // key alone and doesn't ask whether the dialog was answered already.
  ShellDialog* dialog(const QString& key) {
    ShellDialog* found = nullptr;
    test::waitFor([&] { return (found = harness.find<ShellDialog>(key)) != nullptr; });
    return found;
  }
  // Number of telemetry events recorded under this name since the bed was made.
  int events(const std::string& name) const { return harness.telemetry->count(name); }
};

// Runs the card from the click through the backend's reply to the offered fixes, and then to the
// navigation that the review button asks for.
TEST(AiDoctorScreens, AnalysisCardAsksTheBackendAndLeadsToTheFixSection) {
  DoctorScreenBed bed({test::doctorResult(0), test::doctorResult(5)});
  std::vector<DesktopTarget> targets;
  // Records where the page wants to go instead of going there, so the target can be checked field
  // by field.
  NavigateCallback navigate = [&](const DesktopTarget& target) { targets.push_back(target); };
  bed.harness.show<DashboardPage>(1280, DesktopSection::aiDoctor, SectionSelectCallback{}, navigate,
                                  std::optional<DesktopTarget>{}, false, std::optional<QString>{});
  bed.click(QStringLiteral("ai-analysis-analyze"));
  // The reply crosses a real loopback connection, so the summary appears some event loop rounds
  // after the click.
  ASSERT_TRUE(test::waitFor(
      [&] { return bed.harness.find(QStringLiteral("ai-analysis-summary")) != nullptr; }));
  EXPECT_EQ(bed.harness.find<StyledText>(QStringLiteral("ai-analysis-confidence"))->text(),
            QStringLiteral("Latest analysis · medium confidence"));
  // Two results in the history, two samples in the report: the whole history was sent, not just
  // the latest result.
  EXPECT_EQ(bed.backend.lastBody("/api/diagnostic-copilot")["report"]["samples"].size(), 2u);
  EXPECT_EQ(bed.events("ai.analysis_completed"), 1);
  // Only the Windows setting the recommendations name is offered, by its name; a macOS fix and a
  // bare id are not. Off Windows a note says that it cannot be applied here.
  EXPECT_NE(bed.harness.find(QStringLiteral("ai-analysis-fix-win-rss")), nullptr);
  EXPECT_EQ(bed.harness.find(QStringLiteral("ai-analysis-fix-win-eee")), nullptr);
  EXPECT_EQ(bed.harness.find(QStringLiteral("ai-analysis-fix-macos-flush-dns")), nullptr);
  auto* note = bed.harness.find<StyledText>(QStringLiteral("ai-analysis-fix-note"));
  // The note depends on the platform the test runs on, so each build checks its own half.
  if (bed.harness.controller->platform().windows()) {
    EXPECT_EQ(note, nullptr);
  } else {
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Apply is only supported on Windows."));
  }
  bed.click(QStringLiteral("ai-analysis-review-fix"));
  // Must hold before `front()`, which is undefined on an empty vector. It also shows that one
  // click navigates once.
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets.front().section, DesktopSection::fix);
  EXPECT_EQ(targets.front().panel, DesktopPanel::aiSuggestions);
}

// One conversation in order: attach a log, attach a screenshot, ask, report the outcome, then be
// refused. The later steps rest on the earlier ones; the refusal, for example, is checked against
// the two messages that the first question left.
TEST(AiDoctorScreens, AConversationCarriesRedactedAttachmentsAndScreenshotsAndRecordsOutcomes) {
  DoctorScreenBed bed({test::doctorResult(0)});
  // A log with outside identifiers, and a screenshot, picked through the file dialog.
  const QString log = QString::fromStdString((bed.harness.dir.path() / "router.log").string());
  QFile logFile(log);
  ASSERT_TRUE(logFile.open(QIODevice::WriteOnly));
  // One mail address and one private network address, the two identifiers looked for again in the
  // review and in the sent body. The words around them are ordinary log text.
  logFile.write("dhcp lease for ana@example.com from 192.168.1.23 ok\n");
  // Closed before the pick, so that the buffered text is on disk when the chat reads the file.
  logFile.close();
  const QString png = QString::fromStdString((bed.harness.dir.path() / "shot.png").string());
  // A real picture encoded as PNG, so the chat has a readable image to preview and to send.
  QImage image(640, 360, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(png, "PNG"));
  QString picked;
  AiDoctorTools tools;
  // Stands in for the file dialog. `picked` is captured by reference, so the same tool returns the
  // log first and the picture later; it has to be set before each pick.
  tools.pickFile = [&](QWidget*, const QString&) { return std::optional<QString>(picked); };
  auto* chat = bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 1280,
                                                     std::optional<std::string>(), tools);

  picked = log;
  // Starts the flow that reads and redacts the file and then waits in the review dialog. The
  // attachment appears once that dialog is answered with true.
  chat->pickAttachment();
  ShellDialog* review = bed.dialog(QStringLiteral("ai-doctor-review-dialog"));
  ASSERT_NE(review, nullptr);
  // The user sees the redacted text before anything leaves.
  const QString shown =
      bed.harness.find<QPlainTextEdit>(QStringLiteral("ai-doctor-review-editor"))->toPlainText();
  EXPECT_FALSE(shown.contains(QStringLiteral("ana@example.com")));
  EXPECT_FALSE(shown.contains(QStringLiteral("192.168.1.23")));
  bed.answer(review, true);
  ASSERT_TRUE(chat->attachment());

  picked = png;
  // A screenshot takes two answers, a consent first and then a preview, each in a dialog of its
  // own.
  chat->pickScreenshot();
  bed.answer(bed.dialog(QStringLiteral("ai-doctor-screenshot-consent")), true);
  ShellDialog* preview = bed.dialog(QStringLiteral("ai-doctor-screenshot-preview-dialog"));
  ASSERT_NE(preview, nullptr);
  bed.answer(preview, true);
  ASSERT_TRUE(chat->hasScreenshot());

  // The spaces around the question are there to be removed: the echo two lines below has none.
  bed.ask(chat, QStringLiteral("  Why does my latency rise?  "));
  // Two messages are the question and its answer.
  ASSERT_TRUE(test::waitFor([&] { return chat->messages().size() == 2; }));
  EXPECT_EQ(chat->messages()[1].content, "You asked: Why does my latency rise? (3 samples)");
  const Json sent = bed.backend.lastBody("/api/diagnostic-chat");
  const std::string pasted = sent["pastedEvidence"].get<std::string>();
  // `rfind(text, 0)` can match at position 0 only, so a result of 0 means "starts with". The
  // file's name heads the evidence, which tells the backend where the pasted text came from.
  EXPECT_EQ(pasted.rfind("--- User-attached file: router.log ---\n", 0), 0u) << pasted;
  // The review showed redacted text; this checks that the same holds for what went over the wire.
  EXPECT_EQ(pasted.find("ana@example.com"), std::string::npos);
  EXPECT_EQ(pasted.find("192.168.1.23"), std::string::npos);
  // The screenshot travels inside the JSON body as a data URL, in the PNG format in which it was
  // picked.
  EXPECT_EQ(sent["images"][0].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  // An answer clears both chips.
  EXPECT_FALSE(chat->attachment());
  EXPECT_FALSE(chat->hasScreenshot());
  EXPECT_EQ(bed.events("ai.chat_sent"), 1);
  EXPECT_EQ(bed.events("ai.chat_answered"), 1);

  bed.click(QStringLiteral("ai-doctor-outcome-resolved"));
  // `lastBody` stays null until the feedback request has arrived, so this waits for the request
  // itself and not for a change on the screen.
  ASSERT_TRUE(test::waitFor([&] { return !bed.backend.lastBody("/api/ai/feedback").is_null(); }));
  // The report carries the full text of the answer it judges.
  EXPECT_EQ(bed.backend.lastBody("/api/ai/feedback")["fix"], chat->messages()[1].content);
  // Once recorded, the row offers no second report.
  ASSERT_TRUE(test::waitFor(
      [&] { return bed.harness.find(QStringLiteral("ai-doctor-outcome-resolved")) == nullptr; }));

  // A refusal keeps the question out of the conversation, gives it back to the field to send
  // again, and shows the backend's sentence.
  bed.backend.refuseChat = true;
  bed.ask(chat, QStringLiteral("And now?"));
  // Waits for the end of sending, because the number of messages doesn't change on a refusal and
  // could not signal it.
  ASSERT_TRUE(test::waitFor([&] { return !chat->sending(); }));
  EXPECT_EQ(chat->messages().size(), 2u);
  EXPECT_EQ(chat->error(), "Daily AI limit reached.");
  EXPECT_EQ(chat->questionField()->toPlainText(), QStringLiteral("And now?"));
  // The failure has to be the newest event, so nothing may be recorded after it. Its `code` is the
  // backend's own, "quota", while the user sees the sentence that came with it.
  const auto& last = bed.harness.telemetry->events.back();
  EXPECT_EQ(last.first, "ai.chat_failed");
  EXPECT_EQ(last.second["code"], "quota");
}

// Follows a dump from the consent to search, through the list and the summary's review, to the
// attachment. Search and read are replaced by tools, so the result doesn't depend on the dumps of
// the machine that runs the test.
TEST(AiDoctorScreens, AFoundCrashDumpIsSummarisedRedactedAndReviewedBeforeItIsAttached) {
  DoctorScreenBed bed({test::doctorResult(0)});
  const auto now = std::chrono::system_clock::now();
  // `MINIDUMP_FIXTURES` has to be defined by the build as a string literal: it is joined with the
  // file name at compile time.
  const std::string fixture = MINIDUMP_FIXTURES "/seed-access-violation.mdmp";
  AiDoctorTools tools;
  tools.discoverDumps = [&]() -> QCoro::Task<CrashDiscoveryResult> {
    CrashDiscoveryResult result;
    // Three entries around the rules for picking. The first is small but its last field is false.
    // The second is 67108865 bytes, one more than 64 MiB (67108864), and the third is exactly 64
    // MiB. The first two come out disabled and the third can be picked, so the limit itself still
    // counts as allowed.
    result.dumps = {{"C:\\Windows\\Minidump\\kernel.dmp", "System crashes", now, 1000, false},
                    {"C:\\CrashDumps\\huge.dmp", "Application crashes", now, 67108865, true},
                    {fixture, "Application crashes", now, 67108864, true}};
    result.truncated = true;
    co_return result;
  };
  // Reads the file at the listed path; the size in the list plays no part here. The dump is taken
  // by value, so the coroutine keeps its own copy however long it is suspended.
  tools.readDump = [](DiscoveredCrashDump dump) -> QCoro::Task<QByteArray> {
    QFile file(QString::fromStdString(dump.path));
    file.open(QIODevice::ReadOnly);
    co_return file.readAll();
  };
  auto* chat = bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 1280,
                                                     std::optional<std::string>(), tools);
  chat->findCrashDumps();
  // The search needs a yes of its own before the list of dumps opens.
  bed.answer(bed.dialog(QStringLiteral("ai-doctor-dumps-consent")), true);
  ASSERT_NE(bed.dialog(QStringLiteral("ai-doctor-dumps-dialog")), nullptr);
  EXPECT_FALSE(
      bed.harness.find<QAbstractButton>(QStringLiteral("ai-doctor-dump-kernel.dmp"))->isEnabled());
  EXPECT_FALSE(
      bed.harness.find<QAbstractButton>(QStringLiteral("ai-doctor-dump-huge.dmp"))->isEnabled());
  // Clicked directly and not through `bed.click`, which settles afterwards: the flow behind the
  // list should go on from the event loop first.
  bed.harness.find<QAbstractButton>(QStringLiteral("ai-doctor-dump-seed-access-violation.mdmp"))
      ->click();
  ShellDialog* review = bed.dialog(QStringLiteral("ai-doctor-dump-review-dialog"));
  ASSERT_NE(review, nullptr);
  EXPECT_FALSE(chat->attachment());  // nothing is attached before the user agrees
  bed.answer(review, true);
  ASSERT_TRUE(chat->attachment());
  // The attachment takes the file's name without its folder, and its text is the summary, not the
  // dump's bytes.
  EXPECT_EQ(chat->attachment()->name, "seed-access-violation.mdmp");
  EXPECT_FALSE(chat->attachment()->text.empty());
  // The flag that marks a running search must be down again at the end, or the chat would look
  // busy for good.
  EXPECT_FALSE(chat->searchingDumps());
}

// System events are read only after an allow; the answer is kept at once, a closed dialog is no
// answer, and what is read is shown for review before it can be sent.
TEST(AiDoctorScreens, SystemEventsAreAttachedOnlyAfterTheUserAllowsIt) {
  // What the user does about the consent. `alreadyGranted` is the case where no question should
  // come up, because the consent was stored before the chat was built.
  enum class Answer { dismiss, deny, allow, alreadyGranted };
  struct Case {
    const char* what;
    Answer answer;
    // The consent expected after the answer. Closing the dialog leaves it `undecided`, so it isn't
    // stored as a refusal.
    MachineConsent stored;
    bool attached;
  };
  const std::vector<Case> cases = {
      {"closed without an answer", Answer::dismiss, MachineConsent::undecided, false},
      {"don't allow", Answer::deny, MachineConsent::denied, false},
      {"allow", Answer::allow, MachineConsent::granted, true},
      {"allowed before", Answer::alreadyGranted, MachineConsent::granted, true},
  };
  {
    // Only Windows keeps the event log these are read from; elsewhere the button is not offered
    // at all (and the consent flow below runs in the Windows build).
    DoctorScreenBed here({test::doctorResult(0)});
    if (!here.harness.controller->platform().windows()) {
      here.harness.showOver<AiDoctorSurface>(here.harness.controller->aiDoctorView(), 1280,
                                             std::optional<std::string>(), AiDoctorTools{});
      EXPECT_EQ(here.harness.find<QAbstractButton>(QStringLiteral("ai-doctor-system-events")),
                nullptr);
      // The send button shows that the chat was really built; without it, a missing events button
      // would prove nothing.
      EXPECT_NE(here.harness.find<QAbstractButton>(QStringLiteral("ai-doctor-send")), nullptr);
      return;
    }
  }
  // A new bed for each case, since a consent stored by one would answer the question of the next.
  for (const auto& c : cases) {
    DoctorScreenBed bed({test::doctorResult(0)});
    if (c.answer == Answer::alreadyGranted)
      test::runTask(bed.harness.controller->setSystemLogConsent(true));
    auto* chat =
        bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 1280,
                                              std::optional<std::string>(), AiDoctorTools{});
    bed.click(QStringLiteral("ai-doctor-system-events"));
    if (c.answer != Answer::alreadyGranted) {
      ShellDialog* consent = bed.dialog(QStringLiteral("ai-doctor-events-consent"));
      ASSERT_NE(consent, nullptr) << c.what;
      if (c.answer == Answer::dismiss) {
        // Closes the dialog without choosing either button, which is a different path from "don't
        // allow" and must leave a different stored value.
        consent->dismiss();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      } else {
        // The real buttons are clicked, so the test also covers which button means which answer.
        // `bed.click` is avoided because its settling would delete the closed dialog before its
        // flow goes on.
        consent
            ->button(c.answer == Answer::allow ? QStringLiteral("ai-doctor-events-allow")
                                               : QStringLiteral("ai-doctor-events-deny"))
            ->click();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      }
    }
    // Waited for, because the answer is stored by the flow after the dialog has closed. It is
    // checked before the review is answered: the consent doesn't depend on what happens to the
    // events.
    EXPECT_TRUE(test::waitFor([&] {
      return bed.harness.controller->systemEventLogConsent() == c.stored;
    })) << c.what;
    // Looked for just where one is expected; in the other cases `dialog` would wait until its time
    // ran out.
    ShellDialog* review =
        c.attached ? bed.dialog(QStringLiteral("ai-doctor-review-dialog")) : nullptr;
    EXPECT_EQ(review != nullptr, c.attached) << c.what;
    if (review) bed.answer(review, true);
    EXPECT_FALSE(chat->collectingEvents()) << c.what;
    EXPECT_FALSE(chat->notice()) << c.what;
    // An ASSERT, because the lines after it read through the optional.
    ASSERT_EQ(chat->attachment().has_value(), c.attached) << c.what;
    if (!c.attached) continue;
    EXPECT_EQ(chat->attachment()->name, "Recent Windows system events");
    // The text opens with the same title as the attachment's name. `rfind` from position 0 tests
    // for a prefix.
    EXPECT_EQ(chat->attachment()->text.rfind("Recent Windows system events", 0), 0u)
        << chat->attachment()->text;
    EXPECT_EQ(bed.harness.find<StyledText>(QStringLiteral("ai-doctor-attachment-note"))->text(),
              QStringLiteral("These events will be sent for analysis."));
  }
}

// The router button opens the review browser on the latest result's gateway; the reviewed page
// becomes the attachment, and a browser closed without one changes nothing.
TEST(AiDoctorScreens, TheRouterReviewOpensOnTheGatewayAndAttachesWhatItReturns) {
  ConnectionTestResult latest = test::doctorResult(0);
  // The optional has to hold a value before a field can be set through it.
  latest.localization = LatencyLocalizationResult{};
  latest.localization->gatewayAddress = "192.168.178.1";
  DoctorScreenBed bed({latest});
  NavigateCallback stay = [](const DesktopTarget&) {};
  // Uses the whole dashboard page and its own tools here, so that the gateway takes its real way
  // from the stored result to the browser's field.
  auto* page = bed.harness.show<DashboardPage>(
      1280, DesktopSection::aiDoctor, SectionSelectCallback{}, stay, std::optional<DesktopTarget>{},
      false, std::optional<QString>{});
  auto* doctor = dynamic_cast<AiDoctorPage*>(page->view());
  ASSERT_NE(doctor, nullptr);
  bed.click(QStringLiteral("ai-doctor-router"));
  ShellDialog* browser = bed.dialog(QStringLiteral("router-review"));
  ASSERT_NE(browser, nullptr);
  const auto* address = browser->findChild<QLineEdit*>();
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->text(), QStringLiteral("192.168.178.1"));
  // False stands for a browser closed without a reviewed page.
  bed.answer(browser, false);
  EXPECT_FALSE(doctor->chat()->attachment());

  // What the browser hands back is attached under the review's name and clears the notice.
  const std::string reviewed = "Router page (untrusted): SIP ALG [on]";
  // Starts from the program's own tools and replaces one of them, so the rest of the chat is wired
  // as in the program.
  AiDoctorTools tools = aiDoctorTools(bed.harness.controller->aiDoctorView());
  tools.routerReview = [&](QWidget*) -> QCoro::Task<std::optional<std::string>> {
    co_return std::optional<std::string>(reviewed);
  };
  auto* chat = bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 1280,
                                                     std::optional<std::string>(), tools);
  // Searched inside this chat, because the dashboard shown earlier had a router button with the
  // same key.
  chat->findChild<QAbstractButton*>(QStringLiteral("ai-doctor-router"))->click();
  ASSERT_TRUE(test::waitFor([&] { return chat->attachment().has_value(); }));
  EXPECT_EQ(chat->attachment()->name, "Review page");
  EXPECT_EQ(chat->attachment()->text, reviewed);
}

// Where the Windows reports can run, the chat's Windows menu opens the assistance panel; its
// evidence service is made only when a report is collected, and a panel closed without a
// report attaches nothing. Without the reports the entry stays unavailable.
TEST(AiDoctorScreens, TheWindowsAssistancePanelOpensFromTheChat) {
  DoctorScreenBed bed({test::doctorResult(0)});
  // Without a factory for the evidence service the tool stays empty, and that emptiness is what
  // makes the entry unavailable.
  EXPECT_FALSE(aiDoctorTools(bed.harness.controller->aiDoctorView()).windowsAssistance);
  // Counts how often the factory is called, to show that opening the panel alone doesn't make the
  // service.
  int made = 0;
  // A plain pointer for the lambda to copy. The bed owns the controller and outlives the tools.
  AppController* controller = bed.harness.controller.get();
  AiDoctorTools tools = aiDoctorTools(controller->aiDoctorView(), [&made, controller] {
    ++made;
    return controller->makeWindowsEvidenceService();
  });
  ASSERT_TRUE(tools.windowsAssistance);
  auto* chat = bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 1280,
                                                     std::optional<std::string>(), tools);
  auto* reports = chat->findChild<QAction*>(QStringLiteral("ai-doctor-windows-reports"));
  ASSERT_NE(reports, nullptr);
  ASSERT_TRUE(reports->isEnabled());
  reports->trigger();
  ShellDialog* panel = bed.dialog(QStringLiteral("windows-assistance"));
  ASSERT_NE(panel, nullptr);
  // The panel carries no meta-object of its own: look at every widget, then cast.
  bool hasPanel = false;
  for (auto* widget : panel->findChildren<QWidget*>()) {
    hasPanel = hasPanel || dynamic_cast<WindowsAssistancePanel*>(widget) != nullptr;
  }
  EXPECT_TRUE(hasPanel);
  // The panel is open and has been found, yet no service was made.
  EXPECT_EQ(made, 0);
  bed.answer(panel, false);
  EXPECT_FALSE(chat->attachment());
}

// Covers the cut at 12,000 characters from both sides and then, with that conversation on screen,
// the scroll that follows an answer.
TEST(AiDoctorScreens, APickedLogCutToTheLimitSaysSoAndTheListGlidesToItsEnd) {
  DoctorScreenBed bed({test::doctorResult(0)});
  struct Case {
    const char* file;
    int length;
    const char* note;
  };
  // One file well above the limit and one exactly at it. Both leave 12,000 characters attached,
  // but just the first was cut, so the note is what tells them apart.
  const std::vector<Case> cases = {
      {"long.log", 30000,
       "Only the first 12,000 characters were attached and will be sent for analysis."},
      {"exact.log", 12000, "Its contents will be sent for analysis."},
  };
  QString picked;
  AiDoctorTools tools;
  tools.pickFile = [&](QWidget*, const QString&) { return std::optional<QString>(picked); };
  auto* chat = bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 1280,
                                                     std::optional<std::string>(), tools);
  for (const auto& c : cases) {
    picked = QString::fromStdString((bed.harness.dir.path() / c.file).string());
    QFile file(picked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Plain log lines: nothing in them for the redaction to change.
    QByteArray text;
    while (text.size() < c.length) text += "dhcp renew timed out, retrying soon\n";
    // Brings the text to the exact length. A line has 36 bytes, so for 12000 the loop stops after
    // 334 lines, at 12024, and 24 bytes are dropped. The text is ASCII, so bytes and characters
    // are the same number.
    text.truncate(c.length);
    file.write(text);
    file.close();
    chat->pickAttachment();
    // This pick's review (the previous one may still wait for its deletion).
    ShellDialog* review = nullptr;
    // Searches for a review that hasn't been answered. `bed.dialog` goes by key alone and could
    // return the one from the previous round.
    test::waitFor([&] {
      for (auto* d : bed.harness.window->findChildren<ShellDialog*>(
               QStringLiteral("ai-doctor-review-dialog"))) {
        if (!d->answered()) review = d;
      }
      return review != nullptr;
    });
    ASSERT_NE(review, nullptr) << c.file;
    bed.answer(review, true);
    ASSERT_TRUE(chat->attachment()) << c.file;
    EXPECT_EQ(chat->attachment()->text.size(), 12000u) << c.file;
    auto* note = bed.harness.find<StyledText>(QStringLiteral("ai-doctor-attachment-note"));
    ASSERT_NE(note, nullptr) << c.file;
    EXPECT_EQ(note->text(), QString::fromUtf8(c.note)) << c.file;
  }

  // After a send ends, the list glides to its end over 250 ms with an ease-out.
  bed.ask(chat, QStringLiteral("What does this log say?"));
  // Both conditions are needed: the messages show that the answer came, and the end of sending is
  // when the list begins to move.
  ASSERT_TRUE(test::waitFor([&] { return chat->messages().size() == 2 && !chat->sending(); }));
  QPropertyAnimation* glide = nullptr;
  ASSERT_TRUE(test::waitFor([&] {
    return (glide = chat->findChild<QPropertyAnimation*>(
                QStringLiteral("ai-doctor-scroll-animation"))) != nullptr;
  }));
  EXPECT_EQ(glide->duration(), 250);
  EXPECT_EQ(glide->easingCurve().type(), QEasingCurve::OutCubic);
  auto* list = bed.harness.find<QScrollArea>(QStringLiteral("ai-doctor-messages"));
  ASSERT_NE(list, nullptr);
  // An animation that hasn't started also counts as stopped, so the bar's position is checked with
  // it. The maximum is read on each try because it can still grow while the answer is laid out.
  EXPECT_TRUE(test::waitFor([&] {
    return glide->state() == QAbstractAnimation::Stopped &&
           list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum();
  }));
}

// An answer at the size cap: headed paragraphs and numbered steps.
std::string doctorLongAnswer() {
  std::string text;
  // The length follows the service's own limit, so this stays a text of nearly full size when that
  // limit changes. Each round adds one heading, one paragraph and three steps.
  for (int i = 1; text.size() < DiagnosticChatService::kMaxAnswerChars - 300; ++i) {
    // The number moves from 80 to 119 and starts over: round 1 gives 81 ms, round 39 gives 119 and
    // round 40 gives 80. Neighbouring paragraphs therefore differ, and a lost or repeated one
    // shows.
    text += "## Finding " + std::to_string(i) + "\n\nYour upload queue grows by about " +
            std::to_string(80 + i % 40) + " ms while the line is busy.\n\n";
    for (int k = 1; k <= 3; ++k) {
      // The three steps name 19, 20 and 21 Mbit/s.
      text += std::to_string(k) + ". Open Boost and set the upload limit to " +
              std::to_string(18 + k) + " Mbit/s, then run the test again.\n";
    }
  }
  return text;
}

// The answers' texts as the chat shows them, in order.
std::vector<ChatText*> shownAnswers(AiDoctorSurface* chat) {
  std::vector<ChatText*> texts;
  // The user's own questions have a different object name and are left out.
  for (auto* bubble : chat->findChildren<QWidget*>(QStringLiteral("ai-doctor-answer"))) {
    if (auto* text = bubble->findChild<ChatText*>()) texts.push_back(text);
  }
  return texts;
}

// A long answer is measured on a worker before it is shown: it shows whole, laid out as the
// label lays it out itself, and stays so when the conversation goes on.
TEST(AiDoctorScreens, ALongAnswerIsShownWholeAndStaysSoWhenTheUserAsksAgain) {
  DoctorScreenBed bed({test::doctorResult(0)});
  auto* chat = bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 1280,
                                                     std::optional<std::string>(), AiDoctorTools{});
  const std::string answer = doctorLongAnswer();
  // Serves the first question only; the second gets the short echo, so a long and a short answer
  // stand side by side.
  bed.backend.nextAnswer = answer;
  bed.ask(chat, QStringLiteral("Why does my game lag?"));
  ASSERT_TRUE(test::waitFor([&] { return chat->messages().size() == 2 && !chat->sending(); }));
  test::settle();
  // The client keeps the answer as the backend sent it, less the space at its ends.
  const QString kept = QString::fromStdString(answer).trimmed();
  // The built text ends with a line break, so the trimming makes a real difference here.
  EXPECT_EQ(QString::fromStdString(chat->messages()[1].content), kept);
  auto answers = shownAnswers(chat);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]->text(), kept);
  // Shows that the prepared measure is in use, while the height below shows that it is right.
  EXPECT_TRUE(answers[0]->measured());
  // Its height is the one QLabel gives the whole text at the width it was given.
  QLabel plain(kept);
  // The comparison label must share everything that affects line breaks and height: format,
  // wrapping, font and minimum width. The interaction flags belong to that too, since QLabel lays
  // out selectable text through a text document.
  plain.setTextFormat(Qt::PlainText);
  plain.setWordWrap(true);
  plain.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  plain.setFont(answers[0]->font());
  plain.setMinimumWidth(answers[0]->minimumWidth());
  // One line too few in the worker's measure would cut the end of the answer, and one too many
  // would leave a gap. The comparison is therefore for equality.
  EXPECT_EQ(answers[0]->height(), plain.heightForWidth(answers[0]->width()));

  // A second question: it joins the conversation at once (its short answer may already be back
  // when the click returns); after it, both answers show, the long one still from its measure.
  bed.ask(chat, QStringLiteral("And the download?"));
  EXPECT_GE(chat->messages().size(), 3u);
  ASSERT_TRUE(test::waitFor([&] { return chat->messages().size() == 4 && !chat->sending(); }));
  test::settle();
  answers = shownAnswers(chat);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]->text(), kept);
  EXPECT_TRUE(answers[0]->measured());
  // Compared at the bubble's present width, which may have changed since the first check.
  EXPECT_EQ(answers[0]->height(), plain.heightForWidth(answers[0]->width()));
  EXPECT_EQ(answers[1]->text(), QStringLiteral("You asked: And the download? (3 samples)"));
  // One event for each of the two questions; showing the first answer again must not count it
  // again.
  EXPECT_EQ(bed.events("ai.chat_answered"), 2);
}

// Leaving the section while an answer is on its way (or being measured) shows and reports
// nothing, and leaves nothing behind.
TEST(AiDoctorScreens, LeavingWhileALongAnswerIsOnItsWayIsQuiet) {
  DoctorScreenBed bed({test::doctorResult(0)});
  auto* chat = bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 1280,
                                                     std::optional<std::string>(), AiDoctorTools{});
  bed.backend.nextAnswer = doctorLongAnswer();
  // Sends without `bed.ask`, whose settling could bring the answer before the view is deleted.
  chat->questionField()->setPlainText(QStringLiteral("Why does my game lag?"));
  chat->send();
  ASSERT_TRUE(chat->sending());
  // The answer has left the backend: the chat is receiving or measuring it.
  ASSERT_TRUE(test::waitFor([&] { return bed.backend.nextAnswer.empty(); }));
  // Deletes the view in the middle of the request. Whatever comes back afterwards must not touch
  // it.
  delete chat;
  // Gives a late reply or a finished measure the time to arrive, so that the checks below mean
  // something.
  test::settle();
  EXPECT_EQ(bed.events("ai.chat_sent"), 1);
  EXPECT_EQ(bed.events("ai.chat_answered"), 0);
  EXPECT_EQ(bed.harness.find(QStringLiteral("ai-doctor-answer")), nullptr);
}

// The empty question field shows its hint on one line that fits: the whole hint, or the hint
// cut with "…" (a hint wrapped or cut in half reads as something else); the field is one line
// high and the line lies inside it.
void expectOneLineHint(ChatQuestionField* field, const std::string& where) {
  // The hint is drawn in an empty field, so the other checks make no sense once there is text.
  ASSERT_TRUE(field->toPlainText().isEmpty()) << where;
  const QString hint = field->placeholderText();
  const QString shown = field->shownHint();
  // Fractional metrics, so that a hint which is too wide by less than a pixel isn't rounded into
  // fitting.
  const QFontMetricsF metrics(field->font());
  const QRect room = field->hintRect();
  EXPECT_FALSE(shown.isEmpty()) << where;
  EXPECT_LE(metrics.horizontalAdvance(shown), room.width()) << where << ": " << shown.toStdString();
  // A cut hint must still be the beginning of the real one. `chopped(1)` takes the "…" away and
  // `trimmed` the space that may stand before it: "Ask about…" becomes "Ask about", which has to
  // open the full sentence.
  if (shown != hint) {
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << where << ": " << shown.toStdString();
    EXPECT_TRUE(hint.startsWith(shown.chopped(1).trimmed())) << where;
  }
  // Follows the font's line spacing, so the height is right for one line in whichever font the
  // language uses.
  EXPECT_EQ(field->height(), QFontMetrics(field->font()).lineSpacing() + 18) << where;
  // The lower edge of the hint's line must lie inside the visible part of the field.
  EXPECT_LE(room.top() + metrics.lineSpacing(), field->viewport()->height()) << where;
}

// The side panel's question field, at the panel's own width in a wide and a compact window, in
// every language the program speaks: its hint reads on one line, whole or cut with "…".
TEST(AiDoctorScreens, ThePanelsHintIsOneLineInEveryLanguage) {
  // The languages come from the program's own list, so a new one is tested without a change here.
  for (const AppLocale& locale : supportedAppLocales()) {
    for (const int width : {1600, 900}) {
      const std::string where = locale.toString() + " at " + std::to_string(width);
      DoctorScreenBed bed({test::doctorResult(0)});
      // Chosen before the shell is built, so the panel's texts are made in this language from the
      // start.
      bed.harness.selectLanguage(locale.toString());
      // The cast gives the null pointer its type; a bare `nullptr` passed through the template
      // would not carry one.
      auto* shell = bed.harness.show<DesktopShell>(width, static_cast<LivePingSource*>(nullptr));
      bed.harness.window->resize(width, 900);
      shell->toggleAiPanel();
      test::settle(10);
      auto* panel = bed.harness.find(QStringLiteral("ai-doctor-panel"));
      ASSERT_NE(panel, nullptr) << where;
      auto* field = panel->findChild<ChatQuestionField*>(QStringLiteral("ai-doctor-question"));
      ASSERT_NE(field, nullptr) << where;
      // Compared with the looked-up translation first: a hint in the wrong language could fit and
      // still be wrong.
      EXPECT_EQ(field->placeholderText().toStdString(),
                lookupAppLocalizations(locale)->vizAskHint())
          << where;
      expectOneLineHint(field, where);
    }
  }
}

// `widget`'s place in the coordinates of `within`.
QRect placeIn(const QWidget* widget, const QWidget* within) {
  // `mapTo` requires `within` to be an ancestor of `widget`. The edges of the returned QRect are
  // inclusive, so a widget that just fits a width of 330 has its right edge at 329; that is why
  // the checks compare with the width less one.
  return QRect(widget->mapTo(within, QPoint(0, 0)), widget->size());
}

// The chat read in the side panel's width and the full page's, in three languages: every bubble
// wraps inside the list (nothing cut at the right, the question in view), every line of an
// answer shows, the outcome answers can be reached and the hint shows whole.
TEST(AiDoctorScreens, TheConversationFitsTheWidthItIsGiven) {
  struct Case {
    const char* language;
    int width;
  };
  // The narrow width is tried in three languages because the length of the words decides what fits
  // there. The wide ones show that bubbles stop growing.
  const std::vector<Case> cases = {{"en", 330}, {"de", 330}, {"ru", 330}, {"en", 520},
                                   {"de", 900}, {"ru", 900}, {"en", 1280}};
  for (const auto& c : cases) {
    const std::string where = std::string(c.language) + " at " + std::to_string(c.width);
    DoctorScreenBed bed({test::doctorResult(0)});
    bed.harness.selectLanguage(c.language);
    auto* chat =
        bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), c.width,
                                              std::optional<std::string>(), AiDoctorTools{});
    bed.harness.window->resize(c.width, 900);
    test::settle();

    // The empty field's hint is one line, whole or cut with "…" where it does not fit.
    auto* field = dynamic_cast<ChatQuestionField*>(chat->questionField());
    ASSERT_NE(field, nullptr);
    expectOneLineHint(field, where);

    std::string paragraph;
    // The sentence has 63 characters, so the loop stops after 15 copies, at 945. That is enough to
    // wrap over many lines even at the widest size.
    while (paragraph.size() < 900)
      paragraph += "Your upload queue grows by about 80 ms while the line is busy. ";
    bed.backend.nextAnswer = paragraph + "\n\n1. Open Boost and set the upload limit to 18 Mbit/s.";
    bed.ask(chat,
            QStringLiteral("Why does my latency rise during downloads when someone in the house "
                           "uploads photos to the cloud in the evening?"));
    ASSERT_TRUE(test::waitFor([&] { return chat->messages().size() == 2 && !chat->sending(); }))
        << where;
    test::settle(10);

    auto* list = bed.harness.find<QScrollArea>(QStringLiteral("ai-doctor-messages"));
    ASSERT_NE(list, nullptr);
    QWidget* viewport = list->viewport();
    // Content wider than the viewport would be cut at the right or need sideways scrolling.
    EXPECT_LE(list->widget()->width(), viewport->width()) << where;
    // Nothing is cut off at the end: the list holds the height its width needs.
    EXPECT_GE(list->widget()->height(), list->widget()->heightForWidth(list->widget()->width()))
        << where;
    auto* lastRow = bed.harness.find(QStringLiteral("ai-doctor-feedback-1"));
    ASSERT_NE(lastRow, nullptr) << where;
    EXPECT_LE(placeIn(lastRow, list->widget()).bottom(), list->widget()->height() - 1) << where;
    // The pattern is anchored at both ends, so it takes the two kinds of bubble and not their
    // children with longer names.
    const auto bubbles = chat->findChildren<QWidget*>(
        QRegularExpression(QStringLiteral("^ai-doctor-(user-message|answer)$")));
    ASSERT_EQ(bubbles.size(), 2) << where;
    for (QWidget* bubble : bubbles) {
      const QRect place = placeIn(bubble, viewport);
      EXPECT_GE(place.left(), 0) << where << " " << bubble->objectName().toStdString();
      EXPECT_LE(place.right(), viewport->width() - 1)
          << where << " " << bubble->objectName().toStdString();
      // In the wide windows a bubble stays within 640 pixels, so that lines remain readable.
      EXPECT_LE(bubble->width(), 640) << where;
      auto* text = bubble->findChild<ChatText*>();
      ASSERT_NE(text, nullptr);
      // A label lower than its wrapped text needs would hide the last lines without any other
      // sign.
      EXPECT_GE(text->height(), text->heightForWidth(text->width())) << where << ": lines cut off";
    }
    // Just the left and right edges are checked, since the list scrolls up and down but a button
    // pushed out sideways could not be reached.
    for (const char* key : {"ai-doctor-outcome-resolved", "ai-doctor-outcome-partially_resolved",
                            "ai-doctor-outcome-not_resolved"}) {
      auto* button = bed.harness.find<QAbstractButton>(QString::fromUtf8(key));
      ASSERT_NE(button, nullptr) << where << " " << key;
      EXPECT_TRUE(button->isVisible()) << where << " " << key;
      const QRect place = placeIn(button, viewport);
      EXPECT_GE(place.left(), 0) << where << " " << key;
      EXPECT_LE(place.right(), viewport->width() - 1) << where << " " << key;
    }
  }
}

// Enter sends from the field without taking the keyboard focus from it (a field that lost it
// scrolled the page to wherever the focus went); the field takes no typing until the answer.
TEST(AiDoctorScreens, EnterSendsAndTheFieldKeepsTheFocus) {
  DoctorScreenBed bed({test::doctorResult(0)});
  auto* chat = bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 900,
                                                     std::optional<std::string>(), AiDoctorTools{});
  // A widget gets the keyboard focus only while its window is the active one, and a test run
  // doesn't make it so by itself.
  QApplication::setActiveWindow(bed.harness.window.get());
  auto* field = chat->questionField();
  field->setFocus();
  test::settle();
  ASSERT_TRUE(field->hasFocus());
  field->setPlainText(QStringLiteral("Why does my game lag?"));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // `sendEvent` delivers the key at once, so the sending state can be checked on the next line,
  // before the answer has had a chance to arrive.
  QCoreApplication::sendEvent(field, &enter);
  ASSERT_TRUE(chat->sending());
  EXPECT_TRUE(field->hasFocus());
  // Read-only and not disabled: Qt takes the focus away from a widget that is disabled, while a
  // read-only one keeps it.
  EXPECT_TRUE(field->isReadOnly());
  ASSERT_TRUE(test::waitFor([&] { return chat->messages().size() == 2 && !chat->sending(); }));
  EXPECT_TRUE(field->hasFocus());
  EXPECT_FALSE(field->isReadOnly());
}

// Cancel in the review of a picked file attaches nothing: the next question goes without it,
// and an attachment confirmed before stays as it was.
TEST(AiDoctorScreens, CancellingTheReviewOfAPickedFileAttachesNothing) {
  DoctorScreenBed bed({test::doctorResult(0)});
  QString picked;
  AiDoctorTools tools;
  tools.pickFile = [&](QWidget*, const QString&) { return std::optional<QString>(picked); };
  auto* chat = bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 900,
                                                     std::optional<std::string>(), tools);
  // Writes a file, picks it and answers its review. An ASSERT in here leaves the lambda but not
  // the test.
  const auto pickAndAnswer = [&](const char* name, const char* text, bool attach) {
    picked = QString::fromStdString((bed.harness.dir.path() / name).string());
    QFile file(picked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    chat->pickAttachment();
    ShellDialog* review = nullptr;
    // Takes the review that is still open, since an answered one from an earlier call may not be
    // deleted yet.
    test::waitFor([&] {
      for (auto* d : bed.harness.window->findChildren<ShellDialog*>(
               QStringLiteral("ai-doctor-review-dialog"))) {
        if (!d->answered()) review = d;
      }
      return review != nullptr;
    });
    ASSERT_NE(review, nullptr) << name;
    bed.answer(review, attach);
  };

  pickAndAnswer("first.log", "dns timeout 3x\n", false);
  EXPECT_FALSE(chat->attachment());
  EXPECT_EQ(bed.harness.find(QStringLiteral("ai-doctor-attachment-chip")), nullptr);
  bed.ask(chat, QStringLiteral("Why?"));
  ASSERT_TRUE(test::waitFor([&] { return chat->messages().size() == 2 && !chat->sending(); }));
  // A missing key reads as null here, so this holds whether the field was left out or sent empty
  // as null.
  EXPECT_TRUE(bed.backend.lastBody("/api/diagnostic-chat")["pastedEvidence"].is_null());

  pickAndAnswer("kept.log", "dhcp renew failed\n", true);
  ASSERT_TRUE(chat->attachment());
  // The second pick gets as far as its review, so this shows that the old attachment is replaced
  // on confirmation and not when a new file is picked.
  pickAndAnswer("dropped.log", "wifi roam\n", false);
  ASSERT_TRUE(chat->attachment());
  EXPECT_EQ(chat->attachment()->name, "kept.log");
}

// The analysis's confidence is said in the window's language.
TEST(AiDoctorScreens, TheConfidenceIsSaidInTheWindowsLanguage) {
  // The sentences differ in word order and not just in words, so joining translated pieces in a
  // fixed order would not produce them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en", "Latest analysis · medium confidence"},
      {"de", "Neueste Analyse · Konfidenz: mittel"},
      {"ru", "Последний анализ · уверенность: средняя"}};
  for (const auto& [language, sentence] : cases) {
    // No history and no request: the card is built by hand from a ready analysis, so the wording
    // is all that is tested.
    DoctorScreenBed bed({});
    bed.harness.selectLanguage(language);
    CopilotAnalysis analysis;
    analysis.summary = "Upload traffic fills your router's queue.";
    // The backend's own English word, which the card has to turn into the window's language.
    analysis.confidence = "medium";
    CopilotAnalysisCardInputs inputs;
    inputs.analysis = analysis;
    // The window becomes the card's parent and deletes it together with the bed.
    bed.harness.window->layout()->addWidget(
        new CopilotAnalysisCard(inputs, bed.harness.window.get()));
    auto* line = bed.harness.find<StyledText>(QStringLiteral("ai-analysis-confidence"));
    ASSERT_NE(line, nullptr) << language;
    EXPECT_EQ(line->text().toStdString(), sentence) << language;
  }
}

// A question that fails after its view has gone is still reported as failed.
TEST(AiDoctorScreens, AFailureAfterTheViewHasGoneIsStillReported) {
  DoctorScreenBed bed({test::doctorResult(0)});
  bed.backend.refuseChat = true;
  auto* chat = bed.harness.showOver<AiDoctorSurface>(bed.harness.controller->aiDoctorView(), 900,
                                                     std::optional<std::string>(), AiDoctorTools{});
  chat->questionField()->setPlainText(QStringLiteral("Why does my game lag?"));
  chat->send();
  ASSERT_TRUE(chat->sending());
  // Deleted while the refusal is on its way, so the report can't depend on the view.
  delete chat;
  ASSERT_TRUE(test::waitFor([&] { return bed.events("ai.chat_failed") == 1; }));
  EXPECT_EQ(bed.harness.telemetry->events.back().second["code"], "quota");
  EXPECT_EQ(bed.events("ai.chat_answered"), 0);
}

// With no results stored, the text handed to the chat is the only evidence. It has to reach 40
// characters without the spaces around it.
TEST(AiDoctorScreens, WithoutResultsTheChatOpensOnlyForEnoughEvidence) {
  struct Case {
    const char* what;
    std::optional<std::string> context;
    bool open;
  };
  // The second case has 43 characters with its four spaces and 39 without them. It stays closed,
  // which shows that the text is trimmed before it is counted.
  const std::vector<Case> cases = {
      {"no context", std::nullopt, false},
      {"39 characters", "  " + std::string(39, 'x') + "  ", false},
      {"40 characters", std::string(40, 'x'), true},
  };
  DoctorScreenBed bed({});
  for (const auto& c : cases) {
    auto* chat = new AiDoctorSurface(bed.harness.controller->aiDoctorView(), c.context,
                                     AiDoctorTools{}, bed.harness.window.get());
    EXPECT_EQ(chat->hasEvidenceForSend(), c.open) << c.what;
    EXPECT_EQ(chat->questionField()->isEnabled(), c.open) << c.what;
    // `isHidden` asks about the widget itself and works although the chat isn't on screen. The
    // hint is there exactly when the field is closed.
    EXPECT_EQ(chat->findChild<QWidget*>(QStringLiteral("ai-doctor-hint"))->isHidden(), c.open)
        << c.what;
    // Deleted before the next case, because all of them share one window.
    delete chat;
  }
}

TEST(AiDoctorScreens, AnIncidentIsExplainedThroughTheChat) {
  DoctorScreenBed bed({test::doctorResult(0)});
  auto incident = std::make_shared<Incident>();
  incident->id = "incident-1";
  incident->startedAt = test::doctorResult(1).timestamp;
  incident->endedAt = test::doctorResult(9).timestamp;
  incident->samplesDuring = {test::doctorResult(2)};
  // Runs the task to its end, so the explanation can be read on the next line without waiting.
  test::runTask(bed.harness.controller->watchView().explainIncident(incident));
  EXPECT_EQ(bed.harness.controller->watchView().incidentExplanation(),
            "You asked: Explain this incident and what most likely caused it. (3 samples)");
  // The incident itself goes along as pasted evidence, next to the report made from the stored
  // result.
  const Json sent = bed.backend.lastBody("/api/diagnostic-chat");
  EXPECT_FALSE(sent["pastedEvidence"].get<std::string>().empty());
  EXPECT_FALSE(bed.harness.controller->lastError());
}

TEST(AiDoctorScreens, Screenshots) {
  // Without this variable the test is skipped, so a normal run writes no pictures.
  const char* out = std::getenv("LANTERNWICK_AI_DOCTOR_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "LANTERNWICK_AI_DOCTOR_SCREENSHOTS names no folder";
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  // Creates missing parent folders too and accepts a folder that already exists.
  QDir().mkpath(QString::fromUtf8(out));
  for (const std::string language : {"en", "de", "ru"}) {
    for (const int width : {1600, 900, 720}) {
      DoctorScreenBed bed({test::doctorResult(0), test::doctorResult(5)});
      bed.harness.selectLanguage(language);
      // 900 and 720 are compact and 1600 is not, so both layouts are pictured.
      bed.harness.controller->setCompactLayout(width < 1000);
      NavigateCallback stay = [](const DesktopTarget&) {};
      auto* page = bed.harness.show<DashboardPage>(
          width, DesktopSection::aiDoctor, SectionSelectCallback{}, stay,
          std::optional<DesktopTarget>{}, false, std::optional<QString>{});
      bed.click(QStringLiteral("ai-analysis-analyze"));
      test::waitFor(
          [&] { return bed.harness.find(QStringLiteral("ai-analysis-summary")) != nullptr; });
      auto* doctor = dynamic_cast<AiDoctorPage*>(page->view());
      ASSERT_NE(doctor, nullptr);
      auto* chat = doctor->chat();
      chat->attachText("router.log", "dhcp renew failed at 21:04\ndns timeout 3x");
      // A guard and not an assertion: the pictures are for looking at, and one without the
      // attachment is still of use.
      if (auto* review = bed.dialog(QStringLiteral("ai-doctor-review-dialog")))
        bed.answer(review, true);
      bed.ask(chat, QStringLiteral("Why does my latency rise during uploads?"));
      test::waitFor([&] { return chat->messages().size() == 2; });
      std::string log;
      while (log.size() < 13000) log += "21:04:07 dhcp: renew timed out, retrying in 30 s\n";
      // Attached after the first answer has cleared the earlier log. With at least 13,000
      // characters it passes the 12,000 limit, so the picture shows the note about the cut.
      chat->attachText("wifi.log", log);
      if (auto* review = bed.dialog(QStringLiteral("ai-doctor-review-dialog")))
        bed.answer(review, true);
      bed.harness.window->resize(width, 1100);
      test::settle(10);
      const QString path = QString::fromUtf8(out) + QStringLiteral("/ai-doctor-") +
                           QString::fromStdString(language) + QStringLiteral("-") +
                           QString::number(width) + QStringLiteral(".png");
      EXPECT_TRUE(bed.harness.window->grab().save(path)) << path.toStdString();

      // A long answer at the size cap, shown whole at the end of the conversation.
      bed.backend.nextAnswer = doctorLongAnswer();
      bed.ask(chat, QStringLiteral("What should I change first?"));
      // Two questions and two answers. The end of sending is awaited as well, because the list
      // starts to glide after it.
      test::waitFor([&] { return chat->messages().size() == 4 && !chat->sending(); });
      auto* list = bed.harness.find<QScrollArea>(QStringLiteral("ai-doctor-messages"));
      ASSERT_NE(list, nullptr);
      // Once the list has glided to its end.
      test::waitFor([&] {
        auto* glide =
            chat->findChild<QPropertyAnimation*>(QStringLiteral("ai-doctor-scroll-animation"));
        return glide && glide->state() == QAbstractAnimation::Stopped &&
               list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum();
      });
      test::settle(100);
      const QString answered = QString::fromUtf8(out) + QStringLiteral("/ai-doctor-long-answer-") +
                               QString::fromStdString(language) + QStringLiteral("-") +
                               QString::number(width) + QStringLiteral(".png");
      EXPECT_TRUE(bed.harness.window->grab().save(answered)) << answered.toStdString();
      // Half of the scroll range, to show the inside of the long answer, where wrongly measured
      // text would be noticed.
      list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
      test::settle(100);
      EXPECT_TRUE(bed.harness.window->grab().save(
          QString(answered).replace(QStringLiteral(".png"), QStringLiteral("-middle.png"))));

      // The question before system events are read, then the events attached for review.
      chat->clearAttachment();
      // The bed is new for each language and width, so the consent is asked for each time and can
      // be pictured.
      bed.click(QStringLiteral("ai-doctor-system-events"));
      ShellDialog* consent = bed.dialog(QStringLiteral("ai-doctor-events-consent"));
      ASSERT_NE(consent, nullptr);
      test::settle(10);
      const QString asked = QString::fromUtf8(out) + QStringLiteral("/ai-doctor-events-consent-") +
                            QString::fromStdString(language) + QStringLiteral("-") +
                            QString::number(width) + QStringLiteral(".png");
      EXPECT_TRUE(bed.harness.window->grab().save(asked)) << asked.toStdString();
      consent->button(QStringLiteral("ai-doctor-events-allow"))->click();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (auto* review = bed.dialog(QStringLiteral("ai-doctor-review-dialog")))
        bed.answer(review, true);
      test::settle(10);
      const QString attached = QString::fromUtf8(out) + QStringLiteral("/ai-doctor-events-") +
                               QString::fromStdString(language) + QStringLiteral("-") +
                               QString::number(width) + QStringLiteral(".png");
      EXPECT_TRUE(bed.harness.window->grab().save(attached)) << attached.toStdString();
    }
  }
}

// The side panel over Home with a conversation in it, in three languages, in a wide and a
// narrow window.
TEST(AiDoctorScreens, PanelScreenshots) {
  // Shares its folder with the test above; the file names start differently, so neither overwrites
  // the other.
  const char* out = std::getenv("LANTERNWICK_AI_DOCTOR_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "LANTERNWICK_AI_DOCTOR_SCREENSHOTS names no folder";
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  QDir().mkpath(QString::fromUtf8(out));
  for (const std::string language : {"en", "de", "ru"}) {
    for (const int width : {1600, 900}) {
      DoctorScreenBed bed({test::doctorResult(0), test::doctorResult(5)});
      bed.harness.selectLanguage(language);
      auto* shell = bed.harness.show<DesktopShell>(width, static_cast<LivePingSource*>(nullptr));
      bed.harness.window->resize(width, 900);
      shell->toggleAiPanel();
      test::settle(10);
      auto* panel = bed.harness.find(QStringLiteral("ai-doctor-panel"));
      ASSERT_NE(panel, nullptr);
      AiDoctorSurface* chat = nullptr;
      // Finds the chat by its key and then by type, and stops at the first match. The search stays
      // inside the panel.
      for (auto* widget : panel->findChildren<QWidget*>(QStringLiteral("ai-doctor-chat"))) {
        if ((chat = dynamic_cast<AiDoctorSurface*>(widget))) break;
      }
      ASSERT_NE(chat, nullptr);
      const QString tag =
          QString::fromStdString(language) + QStringLiteral("-") + QString::number(width);
      // Taken before anything is asked, so that the empty field and its hint are in the picture.
      EXPECT_TRUE(bed.harness.window->grab().save(QString::fromUtf8(out) +
                                                  QStringLiteral("/ai-panel-empty-") + tag +
                                                  QStringLiteral(".png")));
      std::string paragraph;
      // Twelve copies of the 63-character sentence, 756 characters: long enough to make the list
      // scroll in the panel.
      while (paragraph.size() < 700)
        paragraph += "Your upload queue grows by about 80 ms while the line is busy. ";
      bed.backend.nextAnswer =
          paragraph + "\n\n1. Open Boost and turn on the Shaper.\n2. Run the test again.";
      chat->questionField()->setPlainText(QStringLiteral(
          "Why does my latency rise during uploads when the backup runs in the evening?"));
      chat->send();
      test::waitFor([&] { return chat->messages().size() == 2 && !chat->sending(); });
      test::settle(20);
      auto* list = panel->findChild<QScrollArea*>(QStringLiteral("ai-doctor-messages"));
      ASSERT_NE(list, nullptr);
      // Once the list has glided to its end: the glide would move it under the pictures.
      test::waitFor([&] {
        auto* glide =
            chat->findChild<QPropertyAnimation*>(QStringLiteral("ai-doctor-scroll-animation"));
        // The position isn't checked here, because the next lines move the list themselves; the
        // glide just has to be over.
        return glide && glide->state() == QAbstractAnimation::Stopped;
      });
      list->verticalScrollBar()->setValue(0);
      test::settle(10);
      EXPECT_TRUE(bed.harness.window->grab().save(QString::fromUtf8(out) +
                                                  QStringLiteral("/ai-panel-conversation-") + tag +
                                                  QStringLiteral(".png")));
      // The end of the list, where the buttons for the outcome follow the answer.
      list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
      test::settle(10);
      EXPECT_TRUE(bed.harness.window->grab().save(QString::fromUtf8(out) +
                                                  QStringLiteral("/ai-panel-outcome-") + tag +
                                                  QStringLiteral(".png")));
    }
  }
}

}  // namespace
}  // namespace lanternwick
