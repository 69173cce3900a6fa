/*
 * Runs a PowerShell script that reports background transfers and network settings as one JSON
 * object, and turns that object into an activity record. The reader runs the script and passes its
 * output to the parser, which fills the record field by field and tolerates missing or oddly typed
 * values. A failure to run, a non-zero exit code or output without a JSON object ends in an unread
 * record. The evidence function later turns a read record into short sentences, hedged by whether
 * the read belongs to the newest test. The script's key names and the parser's lookups must change
 * together.
 */
#include "app/features/diagnostics/windows_transfer_activity.h"

#include "app/core/rounding.h"
#include "app/core/text.h"

#include <QString>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace lanternwick {
namespace {

constexpr qsizetype kTransferLineLimit = 360;
constexpr auto kTransferReadTimeout = std::chrono::seconds(15);

// A single value stands for a one-entry list (PowerShell prints a lone item bare).
std::vector<const Json*> transferEntries(const Json& value) {
  // The pointers refer into the given value, which must outlive the list. A bare "Transferring"
  // yields one entry, an empty array none.
  std::vector<const Json*> entries;
  if (value.is_array()) {
    for (const auto& item : value) entries.push_back(&item);
  } else {
    entries.push_back(&value);
  }
  return entries;
}

// Takes numbers as well as numeric text, such as " 42 ", which becomes 42.
std::optional<double> transferNumber(const Json& value) {
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    bool ok = false;
    number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// Gives 25.0 for 25000000. A missing, unreadable or negative rate gives none, which stays distinct
// from a measured 0.
std::optional<double> transferRateMbps(const Json& perf, const char* key) {
  const auto it = perf.find(key);
  if (it == perf.end()) return std::nullopt;
  const auto bps = transferNumber(*it);
  if (!bps || *bps < 0) return std::nullopt;
  return *bps / 1'000'000.0;
}

std::optional<int> transferCount(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  // The bound comes before the cast because converting a double outside the range of int is
  // undefined behaviour.
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return std::nullopt;
  return static_cast<int>(std::trunc(value));
}

// Takes the script's four fields, cost type and three flags, joined by "|".
// "Unrestricted|False|False|False" gives false and "Fixed|False|False|False" gives true. The word
// "none", a non-string or another number of fields gives no answer instead of false.
std::optional<bool> transferMetered(const Json& cost) {
  if (!cost.is_string()) return std::nullopt;
  const QString text = QString::fromStdString(cost.get<std::string>());
  if (text.trimmed().compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0) return std::nullopt;
  const QStringList parts = text.split(QLatin1Char('|'));
  if (parts.size() != 4) return std::nullopt;
  const QString type = parts[0].trimmed().toLower();
  if (type == QStringLiteral("fixed") || type == QStringLiteral("variable")) return true;
  // One true flag is enough to call the connection metered, even when the cost type is
  // unrestricted.
  for (int i = 1; i < 4; ++i) {
    if (parts[i].trimmed().toLower() == QStringLiteral("true")) return true;
  }
  return false;
}

std::string transferOneDecimal(double value) {
  // Rounding happens on tenths before printing, so ties do not depend on printf: 0.25 becomes 2.5,
  // then 3, and prints as 0.3, where printf alone may give 0.2.
  const double tenths = static_cast<double>(roundHalfAwayFromZero(value * 10.0));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", tenths / 10.0);
  return buffer;
}

std::string transferPlural(int n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace

// The remaining fields keep their defaults, so available is false and the counts are 0.
WindowsTransferActivity WindowsTransferActivity::unread(DateTime at) {
  WindowsTransferActivity activity;
  activity.at = at;
  return activity;
}

WindowsTransferActivity WindowsTransferActivity::copyWith(DateTime testAt) const {
  WindowsTransferActivity copy = *this;
  copy.afterTestAt = testAt;
  return copy;
}

// The counts are written even when nothing was read; the read flags tell a real 0 from an unknown
// one.
Json WindowsTransferActivity::toJson() const {
  Json out = Json::object();
  out["at"] = formatIso8601(at);
  out["available"] = available;
  out["deliveryOptimizationRead"] = deliveryOptimizationRead;
  out["doDownloading"] = doDownloading;
  out["doForegroundDownloading"] = doForegroundDownloading;
  if (doDownlinkUsageMbps) out["doDownlinkUsageMbps"] = *doDownlinkUsageMbps;
  if (doUplinkUsageMbps) out["doUplinkUsageMbps"] = *doUplinkUsageMbps;
  out["bitsRead"] = bitsRead;
  out["bitsTransferring"] = bitsTransferring;
  if (metered) out["metered"] = *metered;
  if (dnsServerCount) out["dnsServerCount"] = *dnsServerCount;
  if (dohCapableServerCount) out["dohCapableServerCount"] = *dohCapableServerCount;
  if (afterTestAt) out["afterTestAt"] = formatIso8601(*afterTestAt);
  return out;
}

WindowsTransferActivity parseWindowsTransferActivity(const std::string& text, DateTime at) {
  const auto brace = text.find('{');
  if (brace == std::string::npos) return WindowsTransferActivity::unread(at);
  // The last argument turns exceptions off: malformed text comes back as a discarded value, which
  // the next check catches. Text after the object also makes the parse fail.
  const Json root =
      Json::parse(text.begin() + static_cast<std::ptrdiff_t>(brace), text.end(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return WindowsTransferActivity::unread(at);

  WindowsTransferActivity a = WindowsTransferActivity::unread(at);
  const auto doIt = root.find("do");
  // Null marks a step that failed in the script. An empty list is a successful read with no
  // downloads, so it counts as present.
  const bool doPresent = doIt != root.end() && !doIt->is_null();
  if (doPresent) {
    for (const Json* entry : transferEntries(*doIt)) {
      if (!entry->is_object()) continue;
      const auto status = entry->find("Status");
      if (status == entry->end() || !status->is_string() ||
          text::unicodeTrimmedLower(status->get<std::string>()) != "downloading") {
        continue;
      }
      // Foreground downloads are a subset of this count: one foreground and one background
      // download give 2 and 1.
      ++a.doDownloading;
      const auto priority = entry->find("Priority");
      if (priority != entry->end() && priority->is_string() &&
          text::unicodeTrimmedLower(priority->get<std::string>()) == "foreground") {
        ++a.doForegroundDownloading;
      }
    }
  }
  const auto perf = root.find("perf");
  const bool perfRead = perf != root.end() && perf->is_object();
  if (perfRead) {
    a.doDownlinkUsageMbps = transferRateMbps(*perf, "DownlinkUsageBps");
    a.doUplinkUsageMbps = transferRateMbps(*perf, "UplinkUsageBps");
  }
  // Either source is enough, so rates can be known while the download list is not, and the other
  // way round.
  a.deliveryOptimizationRead = doPresent || perfRead;

  const auto bits = root.find("bits");
  a.bitsRead = bits != root.end() && !bits->is_null();
  if (a.bitsRead) {
    for (const Json* entry : transferEntries(*bits)) {
      if (!entry->is_string()) continue;
      const std::string state = text::unicodeTrimmedLower(entry->get<std::string>());
      if (state == "transferring" || state == "connecting") ++a.bitsTransferring;
    }
  }
  if (const auto cost = root.find("cost"); cost != root.end()) a.metered = transferMetered(*cost);
  if (const auto dns = root.find("dns"); dns != root.end() && dns->is_object()) {
    a.dnsServerCount = transferCount(*dns, "servers");
    a.dohCapableServerCount = transferCount(*dns, "doh");
  }
  // Set for a parsed object even if the steps inside it came back null; the read flags and
  // optional fields say what was learned.
  a.available = true;
  return a;
}

std::vector<std::string> windowsTransferAiEvidenceLines(
    const std::optional<WindowsTransferActivity>& activity,
    const std::optional<DateTime>& newestTestAt) {
  if (!activity || !activity->available) return {};
  const WindowsTransferActivity& a = *activity;
  // Timestamps must match exactly. Once a newer test exists, an older read is no longer tied and
  // loses the claim about the test's results.
  const bool tied = a.afterTestAt && newestTestAt && *a.afterTestAt == *newestTestAt;
  const std::string when =
      tied ? "read as the latest Lanternwick test finished" : "read on request, not tied to a test";
  std::vector<std::string> lines;

  if (a.deliveryOptimizationRead || a.bitsRead) {
    std::vector<std::string> rates;
    // The threshold keeps a trickle such as 0.04 from being listed as "0.0 Mbps" and from counting
    // as activity below.
    if (a.doDownlinkUsageMbps && *a.doDownlinkUsageMbps >= 0.1)
      rates.push_back(transferOneDecimal(*a.doDownlinkUsageMbps) + " Mbps down");
    if (a.doUplinkUsageMbps && *a.doUplinkUsageMbps >= 0.1)
      rates.push_back(transferOneDecimal(*a.doUplinkUsageMbps) + " Mbps up");
    if (a.doDownloading == 0 && a.bitsTransferring == 0 && rates.empty()) {
      lines.push_back("Windows background transfers (" + when +
                      "): none in progress (Delivery Optimization idle; no BITS jobs for this "
                      "user; other users' BITS jobs need admin to see).");
    } else {
      std::vector<std::string> parts;
      if (a.doDownloading > 0) {
        std::string part = "Delivery Optimization (Windows Update/Store) had " +
                           transferPlural(a.doDownloading, "download") + " in progress";
        if (a.doForegroundDownloading >= 1)
          part += " (" + std::to_string(a.doForegroundDownloading) + " at foreground priority)";
        parts.push_back(part);
      }
      if (!rates.empty()) {
        // The first entry is the uplink when the downlink was missing or below the threshold.
        std::string part = "Delivery Optimization was using " + rates[0];
        if (rates.size() > 1) part += " and " + rates[1];
        parts.push_back(part);
      }
      if (a.bitsTransferring > 0)
        parts.push_back(transferPlural(a.bitsTransferring, "BITS job") +
                        " of this user transferring");
      std::string line = "Windows background transfers (" + when + "): ";
      for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? "; " : "") + parts[i];
      // The trailing space separates the sentence added for a tied read; the loop below strips it
      // when none follows.
      line += ". ";
      if (tied) {
        line +=
            "A Windows Update download was likely active during the test, so its throughput "
            "and loaded latency may include that traffic; a retest once it finishes would "
            "confirm.";
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
    }
  }

  std::vector<std::string> settings;
  if (a.metered) {
    settings.push_back(*a.metered ? "Windows marks this connection as metered"
                                  : "connection not metered");
  }
  // A count of 0 is left out like an unknown one, which avoids a line reading "0 of 0".
  if (a.dnsServerCount && *a.dnsServerCount > 0) {
    const int servers = *a.dnsServerCount;
    settings.push_back(std::to_string(a.dohCapableServerCount.value_or(0)) + " of " +
                       transferPlural(servers, "configured DNS server") +
                       " have a DNS-over-HTTPS template (DoH available; per-adapter use not read)");
  }
  if (!settings.empty()) {
    std::string line = "Windows network settings: ";
    for (std::size_t i = 0; i < settings.size(); ++i) line += (i ? "; " : "") + settings[i];
    lines.push_back(line + ".");
  }
  // The cap comes last and applies per line, so a long transfer line cannot crowd out the settings
  // line.
  for (auto& line : lines) line = capEvidenceLine(line);
  return lines;
}

// Stop mode turns ordinary cmdlet errors into exceptions, without which the catch blocks would not
// run and null their keys. Status, priority and job state are put in quotes to become text:
// ConvertTo-Json writes enum values as numbers, and the parser skips entries whose state is not a
// string. The string is built once and lives until the program ends, so the returned reference
// stays valid.
const std::string& windowsTransferActivityScript() {
  static const std::string script =
      "$ErrorActionPreference='Stop';$r=[ordered]@{};"
      "try{$r.do=@(Get-DeliveryOptimizationStatus|ForEach-Object{[ordered]@{"
      "Status=\"$($_.Status)\";Priority=\"$($_.Priority)\"}})}catch{$r.do=$null};"
      "try{$p=Get-DeliveryOptimizationPerfSnap;$r.perf=[ordered]@{"
      "DownlinkUsageBps=$p.DownlinkUsageBps;UplinkUsageBps=$p.UplinkUsageBps;"
      "ForegroundDownloadCount=$p.ForegroundDownloadCount;"
      "BackgroundDownloadCount=$p.BackgroundDownloadCount}}catch{$r.perf=$null};"
      "try{$r.bits=@(Get-BitsTransfer|ForEach-Object{\"$($_.JobState)\"})}catch{$r.bits=$null};"
      "try{[void][Windows.Networking.Connectivity.NetworkInformation,Windows.Networking."
      "Connectivity,ContentType=WindowsRuntime];"
      "$c=[Windows.Networking.Connectivity.NetworkInformation]::GetInternetConnectionProfile();"
      "if($null -eq $c){$r.cost='none'}else{$k=$c.GetConnectionCost();"
      "$r.cost=\"$($k.NetworkCostType)|$($k.ApproachingDataLimit)|$($k.OverDataLimit)|"
      "$($k.Roaming)\"}}catch{$r.cost=$null};"
      "try{$s=@(Get-DnsClientServerAddress|ForEach-Object{$_.ServerAddresses}|"
      "Where-Object{$_}|Sort-Object -Unique);"
      "$d=@(Get-DnsClientDohServerAddress|ForEach-Object{\"$($_.ServerAddress)\"});"
      "$r.dns=[ordered]@{servers=$s.Count;doh=@($s|Where-Object{$d -contains $_}).Count}}"
      "catch{$r.dns=$null};"
      "$r|ConvertTo-Json -Depth 4 -Compress";
  return script;
}

QCoro::Task<WindowsTransferActivity> WindowsTransferActivityReader::read() {
  std::vector<std::string> arguments{"-NoProfile",   "-NonInteractive",
                                     "-WindowStyle", "Hidden",
                                     "-Command",     windowsTransferActivityScript()};
  DesktopCommandResult result;
  try {
    result = co_await runner_.run("powershell.exe", std::move(arguments), kTransferReadTimeout);
  } catch (const std::exception&) {
    co_return WindowsTransferActivity::unread(DateTime::local(clock_.now()));
  }
  // The clock is read after the script ends, so the stamp marks when the reading was complete and
  // not when it was asked for.
  const DateTime now = DateTime::local(clock_.now());
  // A failing exit code discards the output, even if it holds a JSON object.
  if (result.exitCode != 0) co_return WindowsTransferActivity::unread(now);
  co_return parseWindowsTransferActivity(result.stdoutText, now);
}

// Length is counted in UTF-16 units, so an emoji counts as two. A line of exactly 360 is returned
// unchanged.
std::string capEvidenceLine(const std::string& line) {
  const QString text = QString::fromStdString(line);
  if (text.size() <= kTransferLineLimit) return line;
  qsizetype keep = kTransferLineLimit - 3;
  // If unit 357 is the first half of a surrogate pair, the cut moves back by one and the result is
  // 359 units long.
  if (text.at(keep - 1).isHighSurrogate()) --keep;
  return QString(text.left(keep) + QStringLiteral("...")).toStdString();
}

}  // namespace lanternwick
