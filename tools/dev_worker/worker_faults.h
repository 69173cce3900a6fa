#pragma once

#include <QtGlobal>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace lanternwick {

// How the worker treats a WebSocket upgrade on "/__ws".
enum class WebSocketMode {
  Answer,          // complete the handshake and answer every "ping" with "pong"
  Refuse,          // answer the upgrade with 403, so clients fall back to HTTP probes
  CloseAfterOpen,  // complete the handshake, then close the socket at once
  Silent,          // complete the handshake and never answer a message
};

// Faults the worker injects so tests can see how clients cope with a misbehaving server.
// Each request takes a copy when it starts, so a change applies to requests that start later.
struct WorkerFaults {
  // Answer every request on the path (such as "/__down") with this status and a short text body.
  // The request body, if any, is still read first so the connection stays usable.
  std::map<std::string, int> statusByPath;
  // Wait this long after a request's head arrived before doing anything else with it.
  std::chrono::milliseconds firstByteDelay{0};
  // Download bodies stop after this many body bytes; the connection stays open and silent.
  std::optional<qint64> stallAfterBytes;
  // Slow start: download bodies are sent, and upload bodies read, at most at this rate
  // (0: unlimited) for the first throttleDuration of each body (0: the whole body).
  qint64 throttleBytesPerSecond = 0;
  std::chrono::milliseconds throttleDuration{0};
  WebSocketMode webSocket = WebSocketMode::Answer;
  // WebSockets opened while this is set answer this many pings and then none, as a connection
  // that stalls does; sockets opened after it is cleared answer every ping.
  std::optional<int> webSocketAnswersBeforeSilence;
  // Accept connections (and new requests on open ones) but never read or answer anything.
  bool neverAnswer = false;
  // Requests on these paths (such as "/__up") have their whole body read and are then never
  // answered: the reply a client waits for never comes, and the connection stays open.
  std::set<std::string> silentAfterBodyPaths;
  // Download answers (GET "/__down") announce this raw Content-Length value instead of the true
  // one, e.g. "10", "-5" or "10\r\nContent-Length: 20" for two fields; the body still has the
  // asked bytes, and the connection closes after it.
  std::optional<std::string> downloadContentLength;
};

// What the worker has served since it started (or since the last reset).
struct WorkerStats {
  qint64 connectionsAccepted = 0;
  qint64 geoRequests = 0;
  qint64 downloadRequests = 0;  // GET "/__down"
  qint64 headRequests = 0;      // HEAD "/__down"
  qint64 uploadRequests = 0;    // POST "/__up" answered with a count
  qint64 downloadBodyBytes = 0;
  qint64 uploadBodyBytes = 0;
  qint64 zeroUploadRequests = 0;  // POST "/__up" whose body was zero bytes only
  qint64 webSocketsOpened = 0;
  qint64 webSocketPings = 0;
  qint64 badRequests = 0;  // answered 400, 404, 405, 411, 426, 431, 501 or 505
  // Download bodies begun and neither sent whole nor ended by a closed connection: not a total
  // but the count at the moment (kept by resetStats()).
  qint64 downloadsUnderWay = 0;
};

}  // namespace lanternwick
