/*
 * Catches errors that nothing else handled, on two paths: Qt's message handler and the handler for
 * uncaught exceptions of detached work. Both print to stderr or through the earlier Qt handler,
 * and both report through the telemetry service kept in one static slot. A flag for each thread
 * keeps an error raised during reporting from being reported in turn.
 */
#include "app/main/error_handlers.h"

#include "app/core/background_work.h"

#include <QtGlobal>

#include <cstdio>
#include <string>

namespace lanternwick {
namespace {

std::shared_ptr<AppTelemetryService>& telemetrySlot() {
  static std::shared_ptr<AppTelemetryService> telemetry;
  return telemetry;
}

QtMessageHandler& previousHandlerSlot() {
  static QtMessageHandler previous = nullptr;
  return previous;
}

thread_local bool reporting = false;

void reportToolkitError(const QMessageLogContext& context, const QString& message) {
  const auto& telemetry = telemetrySlot();
  if (!telemetry || reporting) return;
  reporting = true;
  try {
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    // Qt may leave the category null, and a null pointer must not reach the JSON string.
    properties["library"] = context.category ? context.category : "default";
    auto sending = telemetry->error(TelemetryError{"ToolkitError", message.toStdString()},
                                    std::nullopt, true, std::move(properties));
    static_cast<void>(sending);
  } catch (...) {
  }
  reporting = false;
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (const QtMessageHandler previous = previousHandlerSlot()) {
    previous(type, context, message);
  } else {
    fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
  // Debug, info and warning messages are only printed.
  if (type == QtCriticalMsg || type == QtFatalMsg) reportToolkitError(context, message);
}

void printUncaught(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    fprintf(stderr, "Unhandled error: %s\n", e.what());
  } catch (...) {
    fprintf(stderr, "Unhandled error of an unknown type\n");
  }
}

}  // namespace

void installErrorHandlers(std::shared_ptr<AppTelemetryService> telemetry) {
  // Qt's handler is installed once. On a second installation Qt would return messageHandler itself
  // as the previous one, and it would then call itself without end. Later calls only replace the
  // telemetry service.
  static bool messageHandlerInstalled = false;
  telemetrySlot() = std::move(telemetry);
  if (!messageHandlerInstalled) {
    messageHandlerInstalled = true;
    previousHandlerSlot() = qInstallMessageHandler(messageHandler);
  }
  setUncaughtErrorHandler([](std::exception_ptr error) {
    if (const auto& service = telemetrySlot(); service && !reporting) {
      reporting = true;
      try {
        auto sending = service->error(TelemetryError::from(error), std::nullopt, true);
        static_cast<void>(sending);
      } catch (...) {
      }
      reporting = false;
    }
    // Printed even when there is no telemetry or the report threw.
    printUncaught(error);
  });
}

}  // namespace lanternwick
