/*
 * Finds the addresses one process exchanges UDP packets with, by letting an elevated PowerShell
 * script trace the kernel and leave a JSON report in a private temporary folder. capture guards
 * against a second run, makes the folder and awaits runCapture, which encodes both scripts, starts
 * the launcher and reads the report back. parseWindowsUdpReport then checks, ranks and limits the
 * entries. The two processes share only that folder and an exit code. Once the folder exists,
 * capture tries to remove it and clears the busy flag on success and failure alike.
 */
#include "app/features/gaming/windows_udp_discovery.h"

#include "app/core/path_text.h"
#include "app/features/diagnostics/windows_evidence_service.h"
#include "app/platform/private_temp_folder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace lanternwick {
namespace {

// Runs elevated. Records the kernel network provider (metadata only, never payloads) into a
// circular file for 10 s, counts UDP send and receive events per peer of the process, and writes
// result.json. The session ends by itself after 15 s even if this script dies, and only files and
// folders that are no reparse points and lie inside the capture folder are removed. Kept terse:
// encoded twice (here and in the launcher), it must fit one Windows command line of 32767
// characters.
constexpr const char* kUdpCaptureScript = R"PS($ErrorActionPreference='Stop'
$TargetPid=@PID@
$Dir='@DIR@'
$Trace=Join-Path $Dir 'trace.etl'
$Report=Join-Path $Dir 'result.json'
$Session='LanternwickUdp-'+[guid]::NewGuid().ToString('N')
$Logman=Join-Path $env:SystemRoot 'System32\logman.exe'
$Created=$false;$Started=$false;$Failed=$false
function Write-Report($V){[IO.File]::WriteAllText($Report,(ConvertTo-Json -InputObject $V -Compress -Depth 4),(New-Object Text.UTF8Encoding $true))}
function Test-Reparse($I){($I.Attributes -band [IO.FileAttributes]::ReparsePoint) -ne 0}
function Find-Items([string]$F,[int]$D){
foreach($I in @(Get-ChildItem -LiteralPath $F -Force)){
if((Test-Reparse $I) -or -not $I.FullName.StartsWith($Dir+'\')){continue}
$I
if($I.PSIsContainer -and $D -lt 2){Find-Items $I.FullName ($D+1)}}}
try{
if(Test-Reparse (Get-Item -LiteralPath $Dir -Force)){throw 'Capture folder is a reparse point'}
Import-Module (Join-Path $env:SystemRoot 'System32\WindowsPowerShell\v1.0\Modules\Microsoft.PowerShell.Diagnostics')
$StartTime=(Get-Process -Id $TargetPid).StartTime
& $Logman create trace $Session -o $Trace -ow -p 'Microsoft-Windows-Kernel-Network' '0x30' '4' -f bincirc -max 8 -bs 64 -nb 2 4 -rf '00:00:15'|Out-Null
if($LASTEXITCODE -ne 0){throw 'Could not configure ETW'}
$Created=$true
& $Logman start $Session|Out-Null
if($LASTEXITCODE -ne 0){throw 'Could not start ETW'}
$Started=$true
Start-Sleep -Seconds 10
& $Logman stop $Session|Out-Null
if($LASTEXITCODE -ne 0){throw 'Could not stop ETW'}
$Started=$false
if((Get-Process -Id $TargetPid).StartTime -ne $StartTime){throw 'Selected process changed'}
$Files=@(Find-Items $Dir 1|Where-Object{-not $_.PSIsContainer -and $_.Name -like '*.etl'})
if($Files.Count -ne 1){throw 'Expected one trace file'}
$Records=@(Get-WinEvent -Path $Files[0].FullName -Oldest -MaxEvents 5000 -ErrorAction SilentlyContinue)
$Incomplete=$Records.Count -ge 5000
$Counts=@{}
foreach($R in $Records){
if($R.ProviderName -ne 'Microsoft-Windows-Kernel-Network' -or @(42,43,58,59) -notcontains $R.Id){continue}
$P=$R.Properties
if($P.Count -lt 6 -or [uint32]$P[0].Value -ne [uint32]$TargetPid){continue}
if($R.Id -eq 43 -or $R.Id -eq 59){$Raw=$P[3].Value;$Port=[int]$P[5].Value}else{$Raw=$P[2].Value;$Port=[int]$P[4].Value}
$Port=(($Port -band 0xFF) -shl 8) -bor (($Port -shr 8) -band 0xFF)
if($Raw -is [byte[]]){$Address=([Net.IPAddress]::new($Raw)).ToString()}else{$Address=([Net.IPAddress]::new([int64][uint32]$Raw)).ToString()}
$Key=$Address+':'+$Port
if($Counts.ContainsKey($Key)){$Counts[$Key]['events']+=1}
elseif($Counts.Count -ge 64){$Incomplete=$true}
else{$Counts[$Key]=[ordered]@{pid=$TargetPid;address=$Address;port=$Port;events=1}}}
$List=@($Counts.Values|Sort-Object -Property {$_['events']} -Descending)
Write-Report ([ordered]@{pid=$TargetPid;endpoints=$List;incomplete=$Incomplete})
}catch{
$Failed=$true
Write-Report ([ordered]@{error=$_.FullyQualifiedErrorId;detail=([string]$_.Exception.Message).Replace($Dir,'[trace]');nativeExit=$LASTEXITCODE})
}finally{
if($Started){& $Logman stop $Session|Out-Null}
if($Created){& $Logman delete $Session|Out-Null}
Remove-Item -LiteralPath $Trace -Force -ErrorAction SilentlyContinue
try{
$Left=@(Find-Items $Dir 1)
foreach($I in @($Left|Where-Object{-not $_.PSIsContainer -and $_.Name -like '*.etl'})){Remove-Item -LiteralPath $I.FullName -Force -ErrorAction SilentlyContinue}
foreach($I in @($Left|Where-Object{$_.PSIsContainer}|Sort-Object {$_.FullName.Length} -Descending)){Remove-Item -LiteralPath $I.FullName -Force -ErrorAction SilentlyContinue}
}catch{}}
if($Failed){exit 1}
)PS";

// Runs without elevation and only starts the capture: the RunAs verb brings up the Windows prompt.
// -Wait and -PassThru together make the capture's exit code available to pass on. A declined
// prompt makes Start-Process throw, which ends as exit code 1 with no report written.
constexpr const char* kUdpLauncherScript = R"PS($ErrorActionPreference = 'Stop'
try {
  $Exe = Join-Path $env:SystemRoot 'System32\WindowsPowerShell\v1.0\powershell.exe'
  $Capture = Start-Process -FilePath $Exe -Verb RunAs -WindowStyle Hidden -Wait -PassThru -ArgumentList '-NoProfile', '-NonInteractive', '-EncodedCommand', '@ENCODED@'
  exit $Capture.ExitCode
} catch {
  exit 1
}
)PS";

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. Doubling the quote in "a'b" writes at index 1 and resumes at 3; resuming at 1
// would never end. The pattern must not be empty.
void udpReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Strings come back without their JSON quotes and null as empty text; other values keep their JSON
// form, so the number 5 reads "5".
std::string udpReportText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// Unsigned values are compared as unsigned, because a cast to a signed type could wrap:
// 18446744073709551615 would read as -1. A missing id, a string or a fraction such as 42.0 does
// not match.
bool udpReportPidIs(const Json& object, std::int64_t processId) {
  const auto found = object.find("pid");
  if (found == object.end() || !found->is_number_integer()) return false;
  if (found->is_number_unsigned()) {
    return processId >= 0 && found->get<std::uint64_t>() == static_cast<std::uint64_t>(processId);
  }
  return found->get<std::int64_t>() == processId;
}

// A colon after normalising selects the IPv6 check, otherwise the IPv4 one applies. A host name
// passes neither, so only literal addresses get as far as buildEndpoint.
bool udpIsAddressLiteral(const std::string& address) {
  const auto normalised = PublicAddressFilter::_normalise(address);
  if (normalised.find(':') != std::string::npos) {
    return PublicAddressFilter::_ipv6Bytes(normalised).has_value();
  }
  return PublicAddressFilter::_ipv4Parts(normalised).has_value();
}

// Failures, such as a file that was never written, are ignored. A folder goes only when it is
// empty, since remove does not descend into it.
void udpRemoveQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

// An entry without a whole-number count weighs 1. Large unsigned counts are capped at 2^62 to fit
// the signed result, while negative ones pass through, sort last and are raised to 1 by the
// parser.
long long udpReportEvents(const Json& entry) {
  if (!entry.is_object()) return 1;
  const auto found = entry.find("events");
  if (found == entry.end() || !found->is_number_integer()) return 1;
  if (found->is_number_unsigned()) {
    return static_cast<long long>(std::min<std::uint64_t>(found->get<std::uint64_t>(), 1LL << 62));
  }
  return found->get<long long>();
}

// Throws only when the report as a whole is unusable: no object, another process id or no endpoint
// array. A bad entry is skipped and the rest still count.
WindowsUdpDiscoveryResult parseWindowsUdpReport(const Json& report, std::int64_t processId) {
  if (!report.is_object() || !udpReportPidIs(report, processId) || !report.contains("endpoints") ||
      !report["endpoints"].is_array()) {
    throw UdpDiscoveryFailed("Invalid UDP report");
  }
  const auto& all = report["endpoints"];
  std::vector<const Json*> entries;
  // The cap applies before sorting, so an entry beyond it is not considered, however high its
  // count.
  for (std::size_t i = 0; i < all.size() && i < WindowsUdpDiscovery::kMaxReportEntries; ++i) {
    entries.push_back(&all[i]);
  }
  // Busiest first, so the endpoint limit below cuts off the quietest. Equal counts keep the
  // report's order: 5, 9, 5 becomes 9, then the two fives as they stood.
  std::stable_sort(entries.begin(), entries.end(), [](const Json* a, const Json* b) {
    return udpReportEvents(*a) > udpReportEvents(*b);
  });
  WindowsUdpDiscoveryResult result;
  for (const Json* entry : entries) {
    if (result.endpoints.size() >= WindowsUdpDiscovery::kMaxEndpoints) break;
    if (!entry->is_object() || !udpReportPidIs(*entry, processId)) continue;
    const auto address = entry->find("address");
    const auto port = entry->find("port");
    if (address == entry->end() || !address->is_string()) continue;
    if (port == entry->end() || !port->is_number_integer()) continue;
    if (!udpIsAddressLiteral(address->get<std::string>())) continue;
    const std::string portText = port->is_number_unsigned()
                                     ? std::to_string(port->get<std::uint64_t>())
                                     : std::to_string(port->get<std::int64_t>());
    const auto endpoint =
        buildEndpoint(address->get<std::string>(), portText, EndpointProtocol::udp);
    // With the list already sorted, the first of several entries for one endpoint has the highest
    // count, and that one is kept; the counts are not added up.
    if (!endpoint || result.events.count(*endpoint)) continue;
    const long long events = udpReportEvents(*entry);
    result.endpoints.push_back(*endpoint);
    // Brings the count into int range: -3 becomes 1 and 5000000000 becomes 1073741824.
    result.events[*endpoint] = static_cast<int>(std::clamp<long long>(events, 1, 1 << 30));
  }
  const auto incomplete = report.find("incomplete");
  // A full list also counts as incomplete, since the loop may have stopped with entries left. This
  // holds even when the report had exactly that many. A flag that is not a boolean is read as
  // false.
  result.incomplete =
      (incomplete != report.end() && incomplete->is_boolean() && incomplete->get<bool>()) ||
      result.endpoints.size() >= WindowsUdpDiscovery::kMaxEndpoints;
  return result;
}

WindowsUdpDiscovery::WindowsUdpDiscovery(DesktopCommandRunner& runner,
                                         std::filesystem::path tempRoot, bool onWindows)
    : runner_(runner), tempRoot_(std::move(tempRoot)), onWindows_(onWindows) {}

// The script marks its report incomplete at 5000 trace records or when a 65th peer turns up. It
// also swaps the two bytes of each port, which the events carry in network order: 47873 (0xBB01)
// becomes 443 (0x01BB).
std::string WindowsUdpDiscovery::captureScript(std::int64_t processId,
                                               const std::string& directory) {
  std::string quoted = directory;
  udpReplaceAll(quoted, "'", "''");
  std::string script = kUdpCaptureScript;
  // The process id goes in before the folder, so a folder name that contains @PID@ is left as it
  // is.
  udpReplaceAll(script, "@PID@", std::to_string(processId));
  udpReplaceAll(script, "@DIR@", quoted);
  return script;
}

// The fixed text repeats the program and switches that runCapture passes; a change there has to be
// made here too, or the length check measures the wrong line.
std::size_t WindowsUdpDiscovery::launcherCommandLength(const std::string& encodedLauncher) {
  return std::string("powershell.exe -NoProfile -NonInteractive -EncodedCommand ").size() +
         encodedLauncher.size();
}

std::string WindowsUdpDiscovery::launcherScript(const std::string& encodedCapture) {
  std::string script = kUdpLauncherScript;
  udpReplaceAll(script, "@ENCODED@", encodedCapture);
  return script;
}

QCoro::Task<WindowsUdpDiscoveryResult> WindowsUdpDiscovery::capture(std::int64_t processId) {
  // Windows process ids are unsigned 32-bit numbers, and the script casts the id to uint32. This
  // check comes before the flag is touched, so a bad id leaves a running capture alone.
  if (processId < 1 || processId > 4294967295LL) {
    throw std::invalid_argument("Invalid process id: " + std::to_string(processId));
  }
  if (busy_) throw std::logic_error("A UDP capture is already running");
  if (!onWindows_) throw std::logic_error("A UDP capture needs Windows");
  // Nothing is awaited between the check above and this line, so a second call on the same thread
  // cannot get in between.
  busy_ = true;
  std::filesystem::path folder;
  try {
    folder = createPrivateTempFolder(tempRoot_, "lanternwick-udp-");
  } catch (...) {
    // Without this reset, one failed folder creation would make every later capture on this object
    // report that one is already running.
    busy_ = false;
    throw;
  }
  auto run = runCapture(processId, folder);
  // The exception is held back so that the cleanup below runs on both paths, and is thrown again
  // afterwards.
  std::exception_ptr failure;
  WindowsUdpDiscoveryResult result;
  try {
    result = co_await std::move(run);
  } catch (...) {
    failure = std::current_exception();
  }
  // The files go first, because the folder can only be removed once it is empty.
  udpRemoveQuietly(folder / "trace.etl");
  udpRemoveQuietly(folder / "result.json");
  udpRemoveQuietly(folder);
  busy_ = false;
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// Takes the folder by value, so the coroutine owns its copy while it is suspended. Besides
// UdpDiscoveryFailed, a JSON parse error or an exception from the runner can come out of it;
// capture passes them on after its cleanup.
QCoro::Task<WindowsUdpDiscoveryResult> WindowsUdpDiscovery::runCapture(
    std::int64_t processId, std::filesystem::path folder) {
  // UTF-8, not the ANSI code page: a profile folder may have any name.
  const std::string folderText = pathToUtf8(folder);
  const std::string encoded = encodePowerShell(captureScript(processId, folderText));
  // The capture script is encoded a second time inside the launcher. Base64 over UTF-16 turns 3
  // ASCII characters into 8, so 90 characters of script become 240 and then 640. A long folder
  // path therefore costs about seven times its length.
  const std::string launcher = encodePowerShell(launcherScript(encoded));
  if (launcherCommandLength(launcher) > kMaxCommandLine) {
    throw UdpDiscoveryFailed("The capture folder's path is too long for a Windows command line");
  }
  // The elevated script writes here: it must still be the folder made above, not a link that
  // someone put in its place.
  if (const auto problem = privateFolderProblem(folder)) throw UdpDiscoveryFailed(*problem);
  std::vector<std::string> arguments{"-NoProfile", "-NonInteractive", "-EncodedCommand", launcher};
  auto launch = runner_.run(std::string("powershell.exe"), std::move(arguments),
                            std::chrono::milliseconds(kTimeout));
  const DesktopCommandResult ran = co_await std::move(launch);

  const auto reportPath = folder / "result.json";
  std::error_code error;
  // The file is looked for before the exit code is judged, because a declined prompt leaves no
  // report to take a message from.
  if (!std::filesystem::is_regular_file(reportPath, error)) {
    throw UdpDiscoveryFailed("UDP discovery failed or Windows elevation was canceled");
  }
  const auto size = std::filesystem::file_size(reportPath, error);
  // Checked before reading, so an oversized file is not loaded into memory.
  if (error || size > kMaxReportBytes) throw UdpDiscoveryFailed("Oversized UDP report");
  std::ifstream in(reportPath, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The capture script writes its report with a UTF-8 byte order mark, which is not part of the
  // JSON.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  const Json report = Json::parse(text);

  // Either sign is enough: a non-zero exit code, or an error field that is not null even if the
  // exit code is 0.
  const bool failureReport =
      report.is_object() && report.contains("error") && !report["error"].is_null();
  if (ran.exitCode != 0 || failureReport) {
    // Only an object can hold the two fields read below. With exit code 0, a report that is no
    // object goes on to parseWindowsUdpReport, which rejects it.
    if (!report.is_object()) throw UdpDiscoveryFailed("UDP discovery failed: invalid report");
    const std::string errorText = report.contains("error") ? udpReportText(report["error"]) : "";
    const std::string detail = report.contains("detail") ? udpReportText(report["detail"]) : "";
    throw UdpDiscoveryFailed("UDP discovery failed: " + errorText + ": " + detail);
  }
  co_return parseWindowsUdpReport(report, processId);
}

}  // namespace lanternwick
