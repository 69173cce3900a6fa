// A start-up that fails part-way: the controller keeps the reason, and the shell tells it once,
// in the language the user chose, whichever section is open.
#include "app/features/telemetry/telemetry_preference_store.h"
#include "app/ui/shell/desktop_shell.h"
#include "support/desktop_ui_harness.h"
#include "support/quiet_monitoring.h"

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

// A preference that cannot be read: the start-up waits for it inside its guarded block.
class UnreadablePreference final : public TelemetryPreferenceStore {
 public:
  QCoro::Task<bool> isEnabled() override {
    throw std::runtime_error("game-port-sharing.json: Input/output error");
    // Never reached, yet it makes the function a coroutine: the exception is kept in the task and
    // comes out where the caller awaits it. Without it the call itself would throw.
    co_return false;
  }
  QCoro::Task<void> setEnabled(bool) override { co_return; }
};

// With fails set to false the same harness gives an ordinary start-up, the control case in which
// no snack may appear.
class FailingStartFactory final : public QuietMonitoringFactory {
 public:
  FailingStartFactory(Settings settings, bool fails)
      : QuietMonitoringFactory(std::move(settings)), fails_(fails) {}
  std::unique_ptr<TelemetryPreferenceStore> gamePortSharingStore() override {
    // The qualified name takes ControllerComponentFactory's store directly, whatever
    // QuietMonitoringFactory does with this method.
    if (!fails_) return ControllerComponentFactory::gamePortSharingStore();
    return std::make_unique<UnreadablePreference>();
  }

 private:
  bool fails_;
};

// The constructor sees the start-up through to its end before showShell() builds a window, so the
// shell has to learn of the failure from what the controller kept, not from a change it witnessed.
struct StartHarness {
  TempDir dir;
  std::shared_ptr<ScreenTelemetry> telemetry = std::make_shared<ScreenTelemetry>();
  std::unique_ptr<LanguagePreference> language;
  std::unique_ptr<AppController> controller;
  std::unique_ptr<QWidget> window;
  DesktopShell* shell = nullptr;

  StartHarness(bool fails, const std::string& languageChoice) {
    language = std::make_unique<LanguagePreference>(dir.path());
    runTask(language->select(languageChoice));
    controller = std::make_unique<AppController>(
        inertEnvironment(dir.path(), telemetry),
        std::make_unique<FailingStartFactory>(shortTestSettings(dir.path(), ""), fails));
    // The result is dropped here, so a start-up that never ends shows up only in the test's own
    // check of initializing().
    waitFor([this] { return !controller->initializing() && controller->backgroundWork() == 0; });
  }
  void showShell() {
    window = std::make_unique<QWidget>();
    new AppLocaleScope(*language, window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the shell as its parent, so this pointer is borrowed and dangles once window
    // is reset. The cast gives the null its type, for a shell without a live ping source.
    shell = new DesktopShell(*controller, static_cast<LivePingSource*>(nullptr), window.get());
    layout->addWidget(shell);
    window->resize(1280, 720);
    window->show();
    settle();
  }
  QStringList snackTexts() const {
    QStringList out;
    for (QWidget* bar : window->findChildren<QWidget*>(QStringLiteral("snack-bar"))) {
      if (bar->isVisible()) out << bar->accessibleName();
    }
    return out;
  }
  // The window goes first because its shell was built on the controller. Waiting before that lets
  // background work end while both still exist.
  ~StartHarness() {
    waitFor([this] { return controller->backgroundWork() == 0; });
    window.reset();
    settle();
    controller.reset();
  }
};

TEST(StartupFailure, TheShellTellsTheReasonOnceInTheChosenLanguage) {
  const std::string reason = "game-port-sharing.json: Input/output error";
  struct Case {
    const char* name;
    bool fails;
    std::string language;
    QString snack;
  };
  for (const Case& c :
       {Case{"failed, English", true, "en",
             QString::fromStdString("Lanternwick could not finish starting: " + reason)},
        Case{"failed, German", true, "de",
             QString::fromStdString("Lanternwick konnte den Start nicht abschließen: " + reason)},
        Case{"started", false, "en", QString()}}) {
    SCOPED_TRACE(c.name);
    StartHarness h(c.fails, c.language);
    EXPECT_EQ(h.controller->lastError(),
              c.fails ? std::optional<std::string>(reason) : std::nullopt);
    EXPECT_EQ(h.telemetry->count("app.initialization_failed"), c.fails ? 1 : 0);
    EXPECT_FALSE(h.controller->initializing());

    h.showShell();
    if (c.fails) {
      ASSERT_TRUE(waitFor([&] { return h.snackTexts().contains(c.snack); }));
      // The start-up's reason is held apart from lastError and is gone once the snack has shown
      // it, so a shell has nothing left to tell a second time.
      EXPECT_EQ(h.controller->initializationFailure(), std::nullopt);
      // Told once: later changes, another section, a later failure in lastError say nothing more.
      h.shell->select(DesktopSection::thisPc);
      h.controller->setLastError(std::string("something else"));
      settle();
      EXPECT_EQ(h.snackTexts().count(c.snack), 1);
    } else {
      settle();
      EXPECT_TRUE(h.snackTexts().isEmpty())
          << h.snackTexts().join(QStringLiteral(" | ")).toStdString();
    }
  }
}

}  // namespace
}  // namespace lanternwick::test
