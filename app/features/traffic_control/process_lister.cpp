/*
 * Lists the running Windows processes, and reads the command line of one, by running PowerShell
 * and parsing what it prints. list() hands listNow() to a queue; listNow() runs the command,
 * checks the exit code and the CSV header, and passes the text to parseCsv(), which splits each
 * line with parseCsvLine(). The two queries fail differently: a listing throws
 * ProcessListingFailed, while a command line that cannot be read is none.
 */
#include "app/features/traffic_control/process_lister.h"

#include "app/core/text.h"

#include <charconv>

namespace lanternwick {

namespace {

// -NoProfile keeps the user's profile script from running, which could slow the call or print text
// into the output parsed here.
std::vector<std::string> listerArguments(std::string command) {
  return {"-NoProfile", "-WindowStyle", "Hidden", "-Command", std::move(command)};
}

}  // namespace

WindowsProcessLister::WindowsProcessLister(DesktopCommandRunner& runner,
                                           std::chrono::milliseconds timeout)
    : runner_(runner), timeout_(timeout) {}

QCoro::Task<std::vector<RunningProcess>> WindowsProcessLister::list() {
  // Captures `this`, so the lister must stay alive until the awaited listing ends.
  auto poll = [this]() { return listNow(); };
  co_return co_await polls_.run(poll);
}

QCoro::Task<std::vector<RunningProcess>> WindowsProcessLister::listNow() {
  DesktopCommandResult result;
  try {
    result = co_await runner_.run(
        "powershell",
        listerArguments("Get-Process | Select-Object -Property ProcessName,Id | "
                        "ConvertTo-Csv -NoTypeInformation"),
        timeout_);
  } catch (const std::exception& e) {
    // Rethrown as the one type that callers of list() have to handle, with the runner's message
    // kept as the reason.
    throw ProcessListingFailed(e.what());
  }
  if (result.exitCode != 0) {
    throw ProcessListingFailed("PowerShell exited with code " + std::to_string(result.exitCode));
  }
  // ConvertTo-Csv always writes its header line: without it PowerShell ran nothing (a stand-in
  // that ends with 0), which is a failed listing, not "nothing running".
  const std::string_view text = result.stdoutText;
  // Without a line break, find() gives npos and substr() takes the whole text, so a lone header
  // still passes and counts as an empty list.
  const auto firstLine = text::trimmedView(text.substr(0, text.find('\n')));
  if (firstLine.find("ProcessName") == std::string_view::npos) {
    throw ProcessListingFailed("PowerShell gave no process list");
  }
  co_return parseCsv(result.stdoutText);
}

QCoro::Task<std::optional<std::string>> WindowsProcessLister::commandLineFor(std::int64_t pid) {
  // Only the decimal digits of the id enter the command.
  const std::string script =
      "(Get-CimInstance Win32_Process -Filter \"ProcessId=" + std::to_string(pid) +
      "\").CommandLine";
  try {
    const auto result = co_await runner_.run("powershell", listerArguments(script), timeout_);
    if (result.exitCode != 0) co_return std::nullopt;
    const auto text = text::trimmedView(result.stdoutText);
    if (text.empty()) co_return std::nullopt;
    co_return std::string(text);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// Quotes are dropped and commas inside them kept: "a,b","7" gives the fields a,b and 7. Inside
// quotes a doubled quote stands for one, so "a""b" gives a"b.
std::vector<std::string> WindowsProcessLister::parseCsvLine(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        // Steps over the second quote of the pair, which would otherwise end the quoted part.
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == ',' && !quoted) {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  // The last field has no comma after it, so it is added here; an empty line therefore gives one
  // empty field.
  fields.push_back(std::move(field));
  return fields;
}

std::vector<RunningProcess> WindowsProcessLister::parseCsv(std::string_view text) {
  std::vector<RunningProcess> out;
  bool header = true;
  // The first line is dropped whatever it holds; `|| header` only lets empty text make one
  // harmless pass.
  while (!text.empty() || header) {
    const auto end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (header) {
      header = false;
      continue;
    }
    const auto line = text::trimmedView(raw);
    if (line.empty()) continue;
    const auto fields = parseCsvLine(line);
    if (fields.size() < 2) continue;
    const auto name = text::trimmedView(fields[0]);
    const auto id = text::trimmedView(fields[1]);
    std::int64_t pid = 0;
    const auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), pid);
    // The id must be a number to its last character: "12a" stops early and an overflowing value
    // sets `ec`, and either drops the row instead of the whole list.
    if (name.empty() || id.empty() || ec != std::errc() || ptr != id.data() + id.size()) continue;
    out.push_back({std::string(name), pid});
  }
  return out;
}

}  // namespace lanternwick
