/*
 * Asks Windows through a hidden PowerShell run whether the internet connection is metered, and
 * boils its one line of output down to yes or no. isMetered runs script() and gives the output to
 * parse, so the fields that the script prints and the order parse expects must change together.
 */
#include "app/features/monitoring/metered_connection_reader.h"

#include "app/core/text.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace lanternwick {

namespace {}  // namespace

const char* MeteredConnectionReader::script() {
  return "$p=[Windows.Networking.Connectivity.NetworkInformation,Windows.Networking.Connectivity,"
         "ContentType=WindowsRuntime]::GetInternetConnectionProfile();if($null -eq $p){'none'}"
         "else{$c=$p.GetConnectionCost();\"$($c.NetworkCostType)|$($c.ApproachingDataLimit)|"
         "$($c.OverDataLimit)|$($c.Roaming)\"}";
}

bool MeteredConnectionReader::parse(const std::string& text) {
  const std::string trimmed = text::trimmedLower(text, text::kBlanksAndLineEnds);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto bar = trimmed.find('|', start);
    // For the last part `bar` is npos, and substr cuts the oversized count to the rest of the
    // text.
    parts.push_back(
        text::trimmedLower(trimmed.substr(start, bar - start), text::kBlanksAndLineEnds));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // "none" splits into one part and ends here. "Unrestricted|False|False|True" has four, and its
  // roaming flag makes it metered.
  if (parts.size() != 4) return false;
  if (parts[0] == "fixed" || parts[0] == "variable") return true;
  return parts[1] == "true" || parts[2] == "true" || parts[3] == "true";
}

QCoro::Task<bool> MeteredConnectionReader::isMetered() {
  try {
    std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-WindowStyle",
                                  "Hidden",     "-Command",        script()};
    auto run = runner_.run("powershell.exe", std::move(args), std::chrono::seconds(10));
    const DesktopCommandResult result = co_await std::move(run);
    if (result.exitCode != 0) co_return false;
    co_return parse(result.stdoutText);
  } catch (...) {
    co_return false;
  }
}

}  // namespace lanternwick
