// Application code for the engine tests: started through the entry point, it answers
// "lanternwick_test/app" on the application side and sets a root widget. "families" answers the
// font families the font database had as the entry point was called.

#include "engine/app_entry.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "tests/support/test_app_entry.h"

#include <QFontDatabase>
#include <QLabel>

#include <memory>

namespace {

using lanternwick::EncodableList;
using lanternwick::EncodableValue;
using lanternwick::Engine;
using lanternwick::MethodCall;
using lanternwick::MethodChannel;
using lanternwick::MethodResult;

// Kept by the engine, so the channel lives exactly as long as the engine.
class TestApp : public lanternwick::Plugin {
 public:
  explicit TestApp(Engine& engine) : channel_(engine.appMessenger(), "lanternwick_test/app") {
    EncodableList arguments;
    for (const auto& argument : engine.project().entryPointArguments()) {
      arguments.emplace_back(argument);
    }
    EncodableList families;
    for (const QString& family : QFontDatabase::families()) {
      families.emplace_back(family.toStdString());
    }
    channel_.setMethodCallHandler(
        [arguments, families](const MethodCall& call, MethodResult result) {
          if (call.method == "echo") {
            result.success(call.arguments);
          } else if (call.method == "arguments") {
            result.success(EncodableValue(arguments));
          } else if (call.method == "families") {
            result.success(EncodableValue(families));
          } else {
            result.notImplemented();
          }
        });
  }

 private:
  MethodChannel channel_;
};

}  // namespace

extern "C" LANTERNWICK_APP_EXPORT int lanternwick_app_main(LanternwickEngine* handle) {
  return lanternwick::test::startTestApp(handle, [](Engine& engine, const auto&) {
    engine.registrarForPlugin("lanternwick_test_app").addPlugin(std::make_unique<TestApp>(engine));
    auto* root = new QLabel(QStringLiteral("test app"));
    root->setObjectName(QStringLiteral("testAppRoot"));
    engine.view()->setContent(root);
  });
}
