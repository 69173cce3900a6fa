#pragma once

#include "app/features/helper_client/helper_pipe_round_trip.h"
#include "app/features/helper_client/helper_transport.h"

namespace lanternwick {

// The helper's pipe (a local socket on Linux): every request opens its own connection on a
// short-lived worker thread, so the blocking calls never run on the UI thread and a request
// that hangs does not hold later ones.
class NamedPipeHelperTransport : public HelperTransport {
 public:
  explicit NamedPipeHelperTransport(HelperPipeEndpoint endpoint = installedHelperEndpoint())
      : endpoint_(std::move(endpoint)) {}

  QFuture<std::optional<std::string>> send(std::string line) override;

 private:
  HelperPipeEndpoint endpoint_;
};

}  // namespace lanternwick
