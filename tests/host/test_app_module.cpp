// Application code for the host tests, started by the program (or a test's engine) through the
// entry point. It sets a root widget and, when asked by its arguments, reports the window's
// visibility to a file, names a liveness marker, and hides or ends the window once it shows:
//   --report=PATH     append "started", then "shown" / "hidden" as the window changes
//   --marker=PATH     write PATH and name it with "setLivenessMarker"
//   --hide-when-shown call "hideWindow" the first time the window shows
//   --exit-when-shown call "exitApplication" the first time the window shows
//   --refuse-start    report that the application code could not start
//   --report-graphics=PATH  write what the program left it of OpenGL: the platform, whether a
//                     context can be made, whether contexts are shared, and the environment's
//                     QT_XCB_GL_INTEGRATION ("unset" when it is not there)

#include "engine/app_entry.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "tests/support/test_app_entry.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>

namespace {

using lanternwick::EncodableMap;
using lanternwick::Engine;
using lanternwick::EngineView;
using lanternwick::MethodChannel;

struct Options {
  std::string report;
  std::string marker;
  std::string graphics;
  bool hideWhenShown = false;
  bool exitWhenShown = false;
};

Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (const std::string& argument : arguments) {
    if (argument.rfind("--report=", 0) == 0) options.report = argument.substr(9);
    if (argument.rfind("--marker=", 0) == 0) options.marker = argument.substr(9);
    if (argument.rfind("--report-graphics=", 0) == 0) options.graphics = argument.substr(18);
    if (argument == "--hide-when-shown") options.hideWhenShown = true;
    if (argument == "--exit-when-shown") options.exitWhenShown = true;
  }
  return options;
}

void writeFile(const std::string& path, const QByteArray& bytes, QIODevice::OpenMode mode) {
  QFile file(QString::fromStdString(path));
  if (file.open(mode)) {
    file.write(bytes);
    file.flush();
  }
}

// Kept by the engine's registrar, so it lives exactly as long as the engine.
class HostTestApp : public lanternwick::Plugin {
 public:
  HostTestApp(Engine& engine, Options options)
      : options_(std::move(options)),
        view_(engine.view()),
        tray_(engine.appMessenger(), "lanternwick/tray"),
        lifecycle_(engine.appMessenger(), "lanternwick/lifecycle") {
    report("started");
    if (!options_.graphics.empty()) reportGraphics();
    if (!options_.marker.empty()) {
      writeFile(options_.marker, "starting\n", QIODevice::WriteOnly);
      lifecycle_.invokeMethod("setLivenessMarker", EncodableMap{{"path", options_.marker}});
    }
    if (!options_.report.empty() || options_.hideWhenShown || options_.exitWhenShown) {
      QObject::connect(&poll_, &QTimer::timeout, [this] { checkVisibility(); });
      poll_.start(10);
    }
  }

 private:
  void checkVisibility() {
    if (view_.isNull()) return;
    const bool visible = view_->window()->isVisible();
    if (visible == visible_) return;
    visible_ = visible;
    report(visible ? "shown" : "hidden");
    if (visible && !actedOnShow_) {
      actedOnShow_ = true;
      if (options_.hideWhenShown) tray_.invokeMethod("hideWindow");
      if (options_.exitWhenShown) tray_.invokeMethod("exitApplication");
    }
  }

  void reportGraphics() {
    QOpenGLContext context;
    const QByteArray variable = qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")
                                    ? qgetenv("QT_XCB_GL_INTEGRATION")
                                    : QByteArray("unset");
    writeFile(options_.graphics,
              "platform " + QGuiApplication::platformName().toUtf8() + "\nopengl " +
                  (context.create() ? "yes" : "no") + "\nshared-contexts " +
                  (QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts) ? "yes" : "no") +
                  "\nQT_XCB_GL_INTEGRATION " + variable + "\n",
              QIODevice::WriteOnly);
  }

  void report(const char* line) {
    if (options_.report.empty()) return;
    writeFile(options_.report, QByteArray(line) + '\n', QIODevice::Append);
  }

  Options options_;
  QPointer<EngineView> view_;
  MethodChannel tray_;
  MethodChannel lifecycle_;
  QTimer poll_;
  bool visible_ = false;
  bool actedOnShow_ = false;
};

QWidget* makeRoot(const std::vector<std::string>& arguments) {
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("hostTestAppRoot"));
  root->setAutoFillBackground(true);
  root->setStyleSheet(
      QStringLiteral("#hostTestAppRoot { background: #10151c; }"
                     "QLabel { color: #e8edf3; font-family: 'DejaVu Sans'; }"
                     "#title { font-size: 34px; font-weight: bold; color: #ffcf70; }"
                     "#subtitle { font-size: 18px; color: #9fb0c3; }"));
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(48, 48, 48, 48);
  auto* title = new QLabel(QStringLiteral("Lanternwick"), root);
  title->setObjectName(QStringLiteral("title"));
  auto* subtitle = new QLabel(QStringLiteral("Host test application: the engine's view, "
                                             "attached as the window's content"),
                              root);
  subtitle->setObjectName(QStringLiteral("subtitle"));
  QString argumentText = QStringLiteral("Arguments:");
  for (const std::string& argument : arguments) {
    argumentText += QStringLiteral(" ") + QString::fromStdString(argument);
  }
  auto* argumentLine = new QLabel(argumentText, root);
  argumentLine->setObjectName(QStringLiteral("arguments"));
  // The lines ask for no width of their own, so the window takes any size it is given, as the
  // window tests place it.
  for (QLabel* label : {title, subtitle, argumentLine}) {
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  layout->addWidget(title);
  layout->addWidget(subtitle);
  layout->addSpacing(24);
  layout->addWidget(argumentLine);
  layout->addStretch(1);
  return root;
}

}  // namespace

extern "C" LANTERNWICK_APP_EXPORT int lanternwick_app_main(LanternwickEngine* handle) {
  return lanternwick::test::startTestApp(handle, [](Engine& engine, const auto& arguments) {
    engine.registrarForPlugin("lanternwick_host_test_app")
        .addPlugin(std::make_unique<HostTestApp>(engine, parseOptions(arguments)));
    engine.view()->setContent(makeRoot(arguments));
  });
}
