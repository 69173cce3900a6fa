#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <string>

namespace lanternwick {

// Asks one resolver for the A record of `name` over UDP, as a resolver library does: one
// question on a socket of its own, answers only from the resolver's address and port with the
// question's id. True when it resolved within the time-out; never throws.
QCoro::Task<bool> resolveThroughServer(std::string server, std::string name,
                                       std::chrono::milliseconds timeout, std::uint16_t port = 53);

}  // namespace lanternwick
