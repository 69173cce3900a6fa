/*
 * Matches each tray call by its method name, hands it to the controller and answers it. Plain
 * requests run at once and are answered with success straight after. The quick test and the end of
 * a session are coroutines, so they start detached and carry the result object with them until
 * they end.
 */
#include "app/main/tray_command_handler.h"

#include "app/core/background_work.h"
#include "app/session/app_controller.h"
#include "app/session/app_controller_support.h"
#include "app/session/desktop_status_bridge.h"

namespace lanternwick {
namespace {

// Runs an awaited effect and answers the call when it has ended; its failure is the call's.
QCoro::Task<void> answerAfter(QCoro::Task<void> effect, MethodResult result) {
  // Success is sent outside the try block, so an exception from sending it is not caught and
  // answered a second time as an error.
  std::exception_ptr failure;
  try {
    co_await std::move(effect);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    result.error("ERR_TRAY_COMMAND", errorText(failure));
  } else {
    result.success();
  }
}

QCoro::Task<void> quickTest(AppController* controller) {
  controller->requestOpenHome();
  co_await controller->runConnectionTest();
}

}  // namespace

std::unique_ptr<MethodChannel> registerTrayChannel(AppController& controller,
                                                   BinaryMessenger& messenger) {
  auto channel = std::make_unique<MethodChannel>(messenger, TrayChannel::kName);
  // The handler keeps this bare pointer, so the controller must outlive the returned channel.
  AppController* c = &controller;
  channel->setMethodCallHandler([c](const MethodCall& call, MethodResult result) {
    const std::string& method = call.method;
    if (method == "tray.runQuickTest") {
      startDetached(answerAfter(quickTest(c), std::move(result)));
    } else if (method == "tray.openBoost") {
      c->requestOpenBoost();
      result.success();
    } else if (method == "tray.undoAllChanges") {
      c->changesController().requestUndoAll();
      result.success();
    } else if (method == "tray.toggleOverlay") {
      c->toggleOverlay();
      result.success();
    } else if (method == "tray.endSession") {
      startDetached(answerAfter(c->endManualSession(), std::move(result)));
    } else if (method == "tray.closeRequested") {
      c->requestClose();
      result.success();
    } else {
      result.error("ERR_NOT_IMPLEMENTED", "Unhandled tray method: " + method);
    }
  });
  return channel;
}

}  // namespace lanternwick
