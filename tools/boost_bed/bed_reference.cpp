/*
 * Measures a link with ping and iperf3 through a command runner and turns their printed output
 * into numbers. measure() takes idle pings first, then runs upload() and ping() side by side; both
 * hand the tool's text to free functions that parse it. Output without the expected figures gives
 * no round trips or an empty rate.
 */
#include "tools/boost_bed/bed_reference.h"

#include <nlohmann/json.hpp>

#include "app/core/signal_wait.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace lanternwick {

namespace {
// Goes with the `-i 0.2` that ping() passes: 1 / 0.2 = 5. Counts and time limits are worked out
// from it, so change both together.
constexpr int kPingsPerSecond = 5;
}  // namespace

std::optional<double> PingFigures::percentile(double fraction) const {
  if (rttMs.empty()) return std::nullopt;
  std::vector<double> sorted = rttMs;
  std::sort(sorted.begin(), sorted.end());
  const auto at =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  // Nearest rank, counted from 1, hence the minus 1. For 10 values, 0.9 gives rank 9 and index 8;
  // for 4 values, 0.5 gives index 1, the lower middle one. A rank of 0 stays at index 0.
  return sorted[std::clamp<std::size_t>(at == 0 ? 0 : at - 1, 0, sorted.size() - 1)];
}

double PingFigures::lossFraction() const {
  if (sent <= 0) return 0;
  return 1.0 - static_cast<double>(rttMs.size()) / static_cast<double>(sent);
}

PingFigures pingFiguresOf(const std::string& output, int sent) {
  PingFigures figures;
  figures.sent = sent;
  static const std::regex time(R"(time=([0-9.]+) ms)");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), time);
       it != std::sregex_iterator(); ++it) {
    figures.rttMs.push_back(std::stod((*it)[1].str()));
  }
  return figures;
}

std::optional<double> iperfReceivedMbps(const std::string& jsonOutput) {
  const nlohmann::json parsed = nlohmann::json::parse(jsonOutput, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  const auto* end = parsed.is_object() && parsed.contains("end") ? &parsed["end"] : nullptr;
  if (end == nullptr || !end->contains("sum_received")) return std::nullopt;
  const nlohmann::json& sum = (*end)["sum_received"];
  if (!sum.contains("bits_per_second") || !sum["bits_per_second"].is_number()) return std::nullopt;
  return sum["bits_per_second"].get<double>() / 1e6;
}

BedReference::BedReference(DesktopCommandRunner& runner, std::string server, int loadSeconds)
    : runner_(runner), server_(std::move(server)), loadSeconds_(loadSeconds) {}

QCoro::Task<PingFigures> BedReference::ping(int count, std::chrono::milliseconds delay) {
  if (delay.count() > 0) co_await lanternwick::sleepFor(delay);
  // 25 pings take about 5 s, so the limit is 15 s: the spare 10 s cover the last replies' 2 s wait
  // and a slow start.
  const auto limit = std::chrono::seconds(count / kPingsPerSecond + 10);
  std::vector<std::string> arguments{"-n",   "-i", "0.2", "-W", "2", "-c", std::to_string(count),
                                     server_};
  const auto result = co_await runner_.run("ping", std::move(arguments), limit);
  co_return pingFiguresOf(result.stdoutText, count);
}

QCoro::Task<std::optional<double>> BedReference::upload() {
  std::vector<std::string> arguments{
      "-c", server_, "-p", "5201",  "-t", std::to_string(loadSeconds_),
      "-P", "4",     "-C", "cubic", "-J"};
  const auto result =
      co_await runner_.run("iperf3", std::move(arguments), std::chrono::seconds(loadSeconds_ + 20));
  co_return iperfReceivedMbps(result.stdoutText);
}

QCoro::Task<ReferenceFigures> BedReference::measure() {
  ReferenceFigures figures;
  figures.idle = co_await ping(5 * kPingsPerSecond, std::chrono::milliseconds(0));
  // Both run at once: the tasks start as they are made.
  const int loadedPings = std::max(1, loadSeconds_ - 10) * kPingsPerSecond;
  auto load = upload();
  // With a 40 s load this is 150 pings, sent from second 8 to about second 38.
  auto beside = ping(loadedPings, std::chrono::seconds(8));
  figures.uploadMbps = co_await load;
  figures.loaded = co_await beside;
  co_return figures;
}

}  // namespace lanternwick
