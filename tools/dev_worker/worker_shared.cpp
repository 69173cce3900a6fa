/*
 * Holds what the worker's threads share: the download payload, the injected faults, the geo reply
 * and the counters. The payload is built once in the constructor and read without a lock. Faults
 * and the geo reply are copied in and out under one mutex, so a reader gets a whole value that
 * later changes don't touch. The counters are atomics outside that mutex.
 */
#include "tools/dev_worker/worker_shared.h"

#include "tools/dev_worker/loopback_worker.h"

#include <QJsonDocument>

#include <utility>

namespace lanternwick {

namespace {

// Download bodies are slices of this buffer. Its size is a multiple of the largest slice the
// connections write, so a slice never wraps around the end.
constexpr qsizetype kPayloadBytes = 1024 * 1024;

QByteArray makePayload() {
  // Varied bytes rather than zeros, so nothing between client and worker could shrink them.
  QByteArray payload(kPayloadBytes, Qt::Uninitialized);
  // The shifts and XORs below turn zero into zero, so the start value must not be zero. Being
  // fixed, it gives the same payload in every run.
  quint32 state = 0x9e3779b9u;
  for (char& byte : payload) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xffu);
  }
  return payload;
}

}  // namespace

WorkerShared::WorkerShared() : payload_(makePayload()) {
  geo_.body = QJsonDocument(LoopbackWorker::defaultGeo()).toJson(QJsonDocument::Compact);
}

WorkerFaults WorkerShared::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void WorkerShared::setFaults(WorkerFaults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

WorkerShared::GeoReply WorkerShared::geoReply() const {
  std::lock_guard lock(mutex_);
  return geo_;
}

void WorkerShared::setGeoReply(GeoReply reply) {
  std::lock_guard lock(mutex_);
  geo_ = std::move(reply);
}

// Loads the counters one after another without the mutex, so totals read while connections are
// busy may belong to slightly different moments.
WorkerStats WorkerShared::stats() const {
  const auto read = [](const std::atomic<qint64>& value) {
    return value.load(std::memory_order_relaxed);
  };
  WorkerStats stats;
  stats.connectionsAccepted = read(counters.connectionsAccepted);
  stats.geoRequests = read(counters.geoRequests);
  stats.downloadRequests = read(counters.downloadRequests);
  stats.headRequests = read(counters.headRequests);
  stats.uploadRequests = read(counters.uploadRequests);
  stats.downloadBodyBytes = read(counters.downloadBodyBytes);
  stats.uploadBodyBytes = read(counters.uploadBodyBytes);
  stats.zeroUploadRequests = read(counters.zeroUploadRequests);
  stats.webSocketsOpened = read(counters.webSocketsOpened);
  stats.webSocketPings = read(counters.webSocketPings);
  stats.badRequests = read(counters.badRequests);
  stats.downloadsUnderWay = read(counters.downloadsUnderWay);
  return stats;
}

void WorkerShared::resetStats() {
  // downloadsUnderWay is left out because it counts bodies still being sent; zeroing it would lose
  // those.
  for (std::atomic<qint64>* counter :
       {&counters.connectionsAccepted, &counters.geoRequests, &counters.downloadRequests,
        &counters.headRequests, &counters.uploadRequests, &counters.downloadBodyBytes,
        &counters.uploadBodyBytes, &counters.zeroUploadRequests, &counters.webSocketsOpened,
        &counters.webSocketPings, &counters.badRequests}) {
    counter->store(0, std::memory_order_relaxed);
  }
}

}  // namespace lanternwick
