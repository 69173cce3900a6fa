#pragma once

#include "tools/dev_worker/loopback_worker.h"
#include "tools/dev_worker/worker_faults.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <variant>

namespace lanternwick {

// Port of the development build's worker base address ("http://127.0.0.1:8787").
inline constexpr quint16 kDefaultDevWorkerPort = 8787;

// What the lanternwick_dev_worker program was asked to do.
struct WorkerCommandLine {
  bool help = false;
  LoopbackWorkerOptions options;
  WorkerFaults faults;
  QJsonObject geo;  // the "/__geo" answer
};

// Reads the program's arguments (the program name first). Bad input gives a sentence that says
// which option is wrong and why.
std::variant<WorkerCommandLine, QString> parseWorkerCommandLine(const QStringList& arguments);

QString workerCommandLineHelp();

}  // namespace lanternwick
