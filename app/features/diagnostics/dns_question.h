#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lanternwick {

// A DNS question for the A record of `name` (RFC 1035, recursion desired): what the protocol
// probe and the UDP ping send. Pure. Empty for a name with an empty or over-long label.
std::vector<std::uint8_t> dnsQuestion(std::uint16_t id, std::string_view name);

// The question id of an answer (its first two bytes, high byte first); none when shorter.
std::optional<std::uint16_t> dnsAnswerId(std::span<const std::uint8_t> datagram);

// Whether a datagram is the answer to question `id` that resolved: a response with no error and
// at least one answer record. Pure.
bool dnsAnswerResolved(std::span<const std::uint8_t> datagram, std::uint16_t id);

// The UDP ping's question: a public test name of two labels.
inline constexpr std::string_view kUdpPingQuestionName = "example.com";

}  // namespace lanternwick
