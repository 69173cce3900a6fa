#pragma once

#include <string>

namespace lanternwick {

// The backend base address, when it may carry the installation's credentials: an https address,
// or an http one on the loopback interface when `allowLoopbackHttp` (development builds). Empty
// otherwise, which leaves the backend's features off instead of sending the token in the clear.
std::string usableBackendBaseUrl(const std::string& address, bool allowLoopbackHttp);

}  // namespace lanternwick
