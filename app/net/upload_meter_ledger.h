#pragma once

#include <QtGlobal>

#include <map>
#include <optional>

namespace lanternwick {

class UploadMeter;

// The HTTP client's bookkeeping for upload meters: per connection, the bytes its peer had
// acknowledged when its last request ended (0 for a new one), which is where a meter on the
// connection's next request starts counting.
class UploadMeterLedger {
 public:
  // A new connection opened for a request; nothing of it is acknowledged yet.
  void connectionOpened(qintptr socket, UploadMeter* meter);
  // A kept-alive connection taken up by a request.
  void connectionTaken(qintptr socket, UploadMeter* meter);
  // The request on `socket` (if it had one) ends: a last look at the connection while it is
  // surely still this request's.
  void requestEnding(std::optional<qintptr> socket, UploadMeter* meter);

 private:
  std::map<qintptr, qint64> acknowledgedAtRest_;
};

}  // namespace lanternwick
