#pragma once

#include <QCoroTask>

#include <functional>
#include <string>
#include <vector>

namespace lanternwick {

// The address a path run from the user's account may probe: a public IPv4 literal, or a strict
// host name whose first IPv4 address is public; surrounding white space is trimmed first. A command
// can come from anyone holding the account, so it never points this computer at the home network or
// at a reserved range. Throws `std::runtime_error` with a sentence the account shows.
QCoro::Task<std::string> checkRemoteCommandTarget(
    std::string target,
    std::function<QCoro::Task<std::vector<std::string>>(std::string)> resolveIpv4);

}  // namespace lanternwick
