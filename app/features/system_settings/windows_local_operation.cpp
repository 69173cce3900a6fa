/*
 * Turns a setting id into the process specs that read, apply and put back one Windows setting; the
 * functions here only build programs and arguments and run nothing. An id leads through
 * windowsLocalOperation to one shared table of operation objects, built on first use. Values and
 * target ids are checked before they are joined into script text, so a bad one throws
 * InvalidRestoreValue and no spec is made. Scripts pass through powerShellWrapped, which turns an
 * error into stderr text and exit code 1. The adapter and power-plan operations print a target id
 * along with the value on detect, and their later writes need that id.
 */
#include "app/features/system_settings/windows_local_operation.h"

#include "app/core/text.h"
#include "app/core/tolerant_json_reader.h"

#include <algorithm>
#include <map>
#include <memory>
#include <regex>

namespace lanternwick {

namespace {

const std::string kTargetMessage =
    "This backup has no valid adapter or power-plan identity. Capture a new backup before "
    "applying changes.";
const std::string kInterfacesKey =
    R"(HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces)";
// A native program such as netsh reports failure by exit code and raises no PowerShell error, so
// without this check the try/catch in powerShellWrapped would see a failed netsh as success.
const std::string kExitCodeCheck =
    ";if($LASTEXITCODE -ne 0){throw 'Windows network command failed'}";

// The whole text must match, not just a part of it, so patterns need no anchors.
bool localOpMatches(const std::string& text, const char* pattern) {
  const std::regex re(pattern);
  return std::regex_match(text, re);
}

// Accepts one to ten digits with no sign or blanks. The length limit also keeps std::stoull in
// requireNumericValue from overflowing, but it does not bound the value to 32 bits by itself.
bool localOpIsNumeric(const std::string& value) {
  static const std::regex numeric("[0-9]{1,10}");
  return std::regex_match(value, numeric);
}

// Compares case-sensitively and hands the value back, so the check can stand inside the call that
// uses the value.
std::string requireOneOf(const std::string& id, const std::string& value,
                         const std::vector<std::string>& allowed) {
  if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
    throw InvalidRestoreValue("Invalid restore value for " + id + ".");
  }
  return value;
}

// The value ends up between single quotes in a PowerShell script, so the pattern admits no quote,
// semicolon, dollar sign or line break; "Rx & Tx Enabled" passes. When a list is given the value
// must also be in it; with nullopt the pattern and its 64-character limit are the only test.
std::string requireAdapterValue(const std::string& id, const std::string& value,
                                const std::optional<std::vector<std::string>>& allowed) {
  static const std::regex safe(R"([A-Za-z0-9 &_.()/+-]{1,64})");
  const bool ok =
      std::regex_match(value, safe) &&
      (!allowed || std::find(allowed->begin(), allowed->end(), value) != allowed->end());
  if (!ok) throw InvalidRestoreValue("Invalid adapter restore value for " + id + ".");
  return value;
}

// An absent key and an absent value both print MISSING: the first through the
// ItemNotFoundException catch, the second through the GetValueNames test. Other errors, including
// a value that is not a DWORD, are not caught here and fail the whole script, so they are never
// mistaken for an absent value. The text is an expression that can also be nested in $( ), as
// removeRegistryValue does.
std::string readRegistryValue(const std::string& path, const std::string& name) {
  return "try { $key=Get-Item -LiteralPath '" + path +
         "' -ErrorAction Stop;if($key.GetValueNames() -contains '" + name +
         "'){if($key.GetValueKind('" + name +
         "') -ne 'DWord'){throw 'Unexpected registry value type'};[string]$key.GetValue('" + name +
         "')}else{'MISSING'}} catch [System.Management.Automation.ItemNotFoundException] { "
         "'MISSING' }";
}

// Reads first, because Remove-ItemProperty with Stop would fail on a value that is already gone;
// removing twice therefore succeeds. The second read proves the removal, and it fails the script
// if the value is still there.
WindowsProcessSpec removeRegistryValue(const std::string& path, const std::string& name) {
  const std::string read = readRegistryValue(path, name);
  return powerShellWrapped("$before=$(" + read +
                           ");if($before -ne 'MISSING'){Remove-ItemProperty -Path '" + path +
                           "' -Name " + name + " -ErrorAction Stop};if($(" + read +
                           ") -ne 'MISSING'){throw 'Registry removal verification failed'}");
}

// Runs reg.exe directly with separate arguments, so no script quoting applies. The /f switch
// overwrites an existing value without a prompt, which would otherwise block a process that nobody
// answers.
WindowsProcessSpec regAddDword(const std::string& key, const std::string& name,
                               const std::string& value) {
  return {"reg.exe", {"add", key, "/v", name, "/t", "REG_DWORD", "/d", value, "/f"}};
}

// ---- Registry settings ---------------------------------------------------------------------

class WindowsGameModeOperation final : public WindowsLocalOperation {
 public:
  WindowsGameModeOperation() : WindowsLocalOperation("win-game-mode") {}
  WindowsProcessSpec detect(const std::optional<std::string>&) const override {
    return powerShellWrapped(readRegistryValue(kPath, kName));
  }
  WindowsProcessSpec apply(const std::optional<std::string>&) const override {
    return regAddDword(kKey, kName, "1");
  }
  WindowsProcessSpec restore(const std::string& value,
                             const std::optional<std::string>&) const override {
    // Only the two flag values and MISSING can be put back. MISSING deletes the value rather than
    // writing one, which returns the registry to the state that detect saw.
    if (value == "0" || value == "1") return regAddDword(kKey, kName, value);
    if (value == "MISSING") return removeRegistryValue(kPath, kName);
    throw InvalidRestoreValue("Invalid Game Mode backup value.");
  }
  // True because restore has a branch for MISSING; the two must stay in step.
  bool restoresMissingValue() const override { return true; }

 private:
  // The same key is spelled twice: PowerShell needs the drive form with a colon, reg.exe the form
  // without. Both must name one key, or detect would read a different place from the one apply
  // writes.
  static constexpr const char* kPath = R"(HKCU:\Software\Microsoft\GameBar)";
  static constexpr const char* kKey = R"(HKCU\Software\Microsoft\GameBar)";
  static constexpr const char* kName = "AutoGameModeEnabled";
};

// Differs from the Game Mode operation in accepting any 32-bit number on restore, so a captured
// value other than the applied one can be put back as it was.
class WindowsDeliveryOptimizationOperation final : public WindowsLocalOperation {
 public:
  WindowsDeliveryOptimizationOperation() : WindowsLocalOperation("win-delivery-opt") {}
  WindowsProcessSpec detect(const std::optional<std::string>&) const override {
    return powerShellWrapped(readRegistryValue(kPath, kName));
  }
  WindowsProcessSpec apply(const std::optional<std::string>&) const override {
    return regAddDword(kKey, kName, "0");
  }
  WindowsProcessSpec restore(const std::string& value,
                             const std::optional<std::string>&) const override {
    // MISSING has to be handled before the numeric check, which would reject it.
    if (value == "MISSING") return removeRegistryValue(kPath, kName);
    return regAddDword(kKey, kName, requireNumericValue(id(), value));
  }
  bool restoresMissingValue() const override { return true; }

 private:
  static constexpr const char* kPath =
      R"(HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\DeliveryOptimization\Config)";
  static constexpr const char* kKey =
      R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\DeliveryOptimization\Config)";
  static constexpr const char* kName = "DODownloadMode";
};

// ---- Global settings -----------------------------------------------------------------------

class WindowsGlobalEnumOperation final : public WindowsLocalOperation {
 public:
  // Serves settings whose states are a fixed set of names, each with its own command. applyValue
  // must be one of the names in commands, since apply looks it up there and throws if it is
  // absent. The names must also match the text that detectScript prints, letter for letter, or a
  // captured value could not be restored.
  WindowsGlobalEnumOperation(std::string id, std::string detectScript,
                             std::vector<std::pair<std::string, std::string>> commands,
                             std::string applyValue)
      : WindowsLocalOperation(std::move(id)),
        detectScript_(std::move(detectScript)),
        commands_(std::move(commands)),
        applyValue_(std::move(applyValue)) {}

  WindowsProcessSpec detect(const std::optional<std::string>&) const override {
    return powerShellWrapped(detectScript_);
  }
  WindowsProcessSpec apply(const std::optional<std::string>&) const override {
    // The appended check sees only the exit code of the last native command, so an entry that runs
    // several must check the earlier ones itself, as loopbackCommand does.
    return powerShellWrapped(commandOf(applyValue_) + kExitCodeCheck);
  }
  WindowsProcessSpec restore(const std::string& value,
                             const std::optional<std::string>&) const override {
    // The table itself is the list of allowed values. MISSING, which some of the detect scripts
    // can print, has no entry and is refused here, because there is no command that would unset
    // these settings.
    std::vector<std::string> allowed;
    for (const auto& [v, command] : commands_) allowed.push_back(v);
    requireOneOf(id(), value, allowed);
    return powerShellWrapped(commandOf(value) + kExitCodeCheck);
  }

 private:
  // The returned reference points into commands_, which is not changed after construction, so it
  // stays valid as long as the operation does.
  const std::string& commandOf(const std::string& value) const {
    for (const auto& [v, command] : commands_) {
      if (v == value) return command;
    }
    throw InvalidRestoreValue("Invalid restore value for " + id() + ".");
  }

  std::string detectScript_;
  std::vector<std::pair<std::string, std::string>> commands_;
  std::string applyValue_;
};

// The table keeps the mixed-case names that detect is matched against and lowercases them only for
// netsh: "HighlyRestricted" gives "netsh int tcp set global autotuninglevel=highlyrestricted".
std::unique_ptr<WindowsLocalOperation> makeAutotuning() {
  std::vector<std::pair<std::string, std::string>> commands;
  for (const char* v : {"Disabled", "HighlyRestricted", "Restricted", "Normal", "Experimental"}) {
    commands.emplace_back(v, "netsh int tcp set global autotuninglevel=" + text::asciiLower(v));
  }
  return std::make_unique<WindowsGlobalEnumOperation>(
      "win-tcp-autotuning",
      R"ps($v=(Get-NetTCPSetting -SettingName Internet -ErrorAction Stop).AutoTuningLevelLocal;if($null -eq $v){'MISSING'}else{"$v"})ps",
      std::move(commands), "Normal");
}

std::unique_ptr<WindowsLocalOperation> makeRss() {
  return std::make_unique<WindowsGlobalEnumOperation>(
      "win-rss",
      R"ps($v=(Get-NetOffloadGlobalSetting -ErrorAction Stop).ReceiveSideScaling;if($null -eq $v){'MISSING'}else{"$v"})ps",
      std::vector<std::pair<std::string, std::string>>{
          {"Enabled", "netsh int tcp set global rss=enabled"},
          {"Disabled", "netsh int tcp set global rss=disabled"}},
      "Enabled");
}

// An unreadable provider makes detect throw instead of printing MISSING, so it shows up as a
// failed read. Names go to netsh unchanged, for example congestionprovider=BBR2.
std::unique_ptr<WindowsLocalOperation> makeCongestion() {
  std::vector<std::pair<std::string, std::string>> commands;
  for (const char* v : {"CUBIC", "BBR2", "NewReno", "CTCP", "DCTCP"}) {
    commands.emplace_back(
        v, std::string("netsh int tcp set supplemental template=Internet congestionprovider=") + v);
  }
  return std::make_unique<WindowsGlobalEnumOperation>(
      "win-congestion-control",
      R"ps($t=Get-NetTCPSetting -SettingName Internet -ErrorAction Stop;if($t -and $t.CongestionProvider){"$($t.CongestionProvider)"}else{throw 'Congestion provider unavailable'})ps",
      std::move(commands), "BBR2");
}

// Sets IPv4 first, then IPv6. The check between them is needed because $LASTEXITCODE would be
// overwritten by the second netsh; the caller appends the check for that one. If the IPv6 step
// fails, the IPv4 change has already been made.
std::string loopbackCommand(const char* v4, const char* v6) {
  return std::string("netsh int ipv4 set global loopbacklargemtu=") + v4 +
         ";if($LASTEXITCODE -ne 0){throw 'Windows network command failed'};netsh int ipv6 set "
         "global loopbacklargemtu=" +
         v6;
}

// Detect reduces each family to one letter, IPv4 first: "ee" is Enabled, "dd" Disabled, "ed"
// IPv4Only and "de" IPv6Only. If either family's line is not found its letter is "?", and the
// whole result is MISSING. The two mixed states have commands of their own so that a machine where
// the families differ can be put back exactly.
std::unique_ptr<WindowsLocalOperation> makeLoopback() {
  return std::make_unique<WindowsGlobalEnumOperation>(
      "win-loopback-large-mtu",
      R"ps($s=foreach($f in 'ipv4','ipv6'){$m=[regex]::Match((netsh int $f dump|Out-String),'loopbacklargemtu=(\w+)');if(-not $m.Success){'?'}elseif($m.Groups[1].Value -like 'en*'){'e'}else{'d'}};if($s -contains '?'){'MISSING'}elseif(($s -join '') -eq 'ee'){'Enabled'}elseif(($s -join '') -eq 'dd'){'Disabled'}elseif($s[0] -eq 'e'){'IPv4Only'}else{'IPv6Only'})ps",
      std::vector<std::pair<std::string, std::string>>{
          {"Enabled", loopbackCommand("enable", "enable")},
          {"Disabled", loopbackCommand("disable", "disable")},
          {"IPv4Only", loopbackCommand("enable", "disable")},
          {"IPv6Only", loopbackCommand("disable", "enable")}},
      "Disabled");
}

// ---- Power plan ----------------------------------------------------------------------------

// A small class over the power functions, compiled in place by PowerShell. Write activates the
// scheme again only when it is the active one (so a restore never switches plans) and reads the
// value back.
const std::string kPowerTypeDefinition =
    "Add-Type -TypeDefinition 'using System;using System.Runtime.InteropServices;"
    "public static class LanternwickPower{"
    "[DllImport(\"powrprof.dll\")]static extern uint PowerGetActiveScheme(IntPtr r,out IntPtr s);"
    "[DllImport(\"powrprof.dll\")]static extern uint PowerReadACValueIndex(IntPtr r,ref Guid s,ref "
    "Guid g,ref Guid k,out uint v);"
    "[DllImport(\"powrprof.dll\")]static extern uint PowerWriteACValueIndex(IntPtr r,ref Guid "
    "s,ref Guid g,ref Guid k,uint v);"
    "[DllImport(\"powrprof.dll\")]static extern uint PowerSetActiveScheme(IntPtr r,ref Guid s);"
    "[DllImport(\"kernel32.dll\")]static extern IntPtr LocalFree(IntPtr m);"
    "public static void Check(uint c){if(c!=0){throw new "
    "System.ComponentModel.Win32Exception((int)c);}}"
    "public static Guid Active(){IntPtr p;Check(PowerGetActiveScheme(IntPtr.Zero,out p));"
    "try{return (Guid)Marshal.PtrToStructure(p,typeof(Guid));}finally{LocalFree(p);}}"
    "public static uint Read(Guid s,Guid g,Guid k){uint "
    "v;Check(PowerReadACValueIndex(IntPtr.Zero,ref s,ref g,ref k,out v));return v;}"
    "public static void Write(Guid s,Guid g,Guid k,uint "
    "v){Check(PowerWriteACValueIndex(IntPtr.Zero,ref s,ref g,ref k,v));"
    "if(Active()==s){Check(PowerSetActiveScheme(IntPtr.Zero,ref s));}"
    "if(Read(s,g,k)!=v){throw new InvalidOperationException(\"Power setting verification "
    "failed\");}}}'";
const std::string kWirelessSubgroup = "19cbb8fa-5279-450e-9fac-8a3d5fedd0c1";
const std::string kPowerSavingSetting = "12bbebe6-58d6-4636-95bb-3217ef867c1a";

// Works on one named power scheme. Only detect may run without a target, in which case it reads
// the active scheme and reports its id; writes go to that captured scheme even if another plan has
// become active since.
class WindowsPowerPlanWirelessOperation final : public WindowsLocalOperation {
 public:
  WindowsPowerPlanWirelessOperation() : WindowsLocalOperation("win-power-plan-wireless") {}
  WindowsProcessSpec detect(const std::optional<std::string>& targetId) const override {
    // A given target is validated because it is joined into the script as a [guid] literal;
    // without one the active scheme is looked up when the script runs.
    const std::string scheme =
        targetId ? "[guid]'" + requireTargetId(targetId) + "'" : "[LanternwickPower]::Active()";
    // The line break ends the Add-Type statement before the script goes on. Scheme and value are
    // cast to strings, so the result is JSON with two text fields; it comes from a plain
    // hashtable, so the order of the fields is not fixed.
    return powerShellWrapped(kPowerTypeDefinition + "\n$s=" + scheme +
                             ";$v=[LanternwickPower]::Read($s,[guid]'" + kWirelessSubgroup +
                             "',[guid]'" + kPowerSavingSetting +
                             "');@{targetId=[string]$s;value=[string]$v}|ConvertTo-Json -Compress");
  }
  WindowsProcessSpec apply(const std::optional<std::string>& targetId) const override {
    return set("0", targetId);
  }
  WindowsProcessSpec restore(const std::string& value,
                             const std::optional<std::string>& targetId) const override {
    // The value is placed after [uint32] without quotes, so limiting it to these four strings also
    // decides what text can enter the script.
    return set(requireOneOf(id(), value, {"0", "1", "2", "3"}), targetId);
  }

 private:
  WindowsProcessSpec set(const std::string& value,
                         const std::optional<std::string>& targetId) const {
    // Throws when the target is absent or malformed, so a write cannot fall back to the active
    // scheme as detect does.
    const std::string target = requireTargetId(targetId);
    return powerShellWrapped(kPowerTypeDefinition + "\n[LanternwickPower]::Write([guid]'" + target +
                             "',[guid]'" + kWirelessSubgroup + "',[guid]'" + kPowerSavingSetting +
                             "',[uint32]" + value + ")");
  }
};

// ---- Adapter settings ----------------------------------------------------------------------

std::string selectAdapter(const std::optional<std::string>& targetId) {
  // Reached only from detect, since both adapter set methods require a target first. It takes the
  // first adapter that is up and has a known physical medium, and the id printed by detect then
  // ties later writes to that adapter.
  if (!targetId) {
    return "$a=Get-NetAdapter -ErrorAction Stop|Where-Object{$_.Status -eq 'Up' -and "
           "$_.PhysicalMediaType -ne 'Unspecified'}|Select-Object -First 1;if(!$a){throw 'No "
           "active adapter found'};";
  }
  // Looks through hidden adapters too and does not ask for status Up, so the captured adapter can
  // be selected while it is disconnected. Anything but exactly one match stops the script before a
  // write.
  return "$a=Get-NetAdapter -IncludeHidden -ErrorAction Stop|Where-Object{$_.InterfaceGuid -eq "
         "[guid]'" +
         requireTargetId(targetId) +
         "'};if(@($a).Count -ne 1){throw 'Captured adapter is unavailable'};";
}

// The write-and-confirm tail of every adapter write: the driver restarts the adapter after such
// a change, so wait until it reports its old status again (up to 1 s + 40 × 0.5 s), then read
// the value back up to ten times.
std::string writeAdapterSetting(const std::string& check, const std::string& failure,
                                const std::string& read, const std::string& write) {
  // Expects $a to be set by selectAdapter. A write error is kept in $we and thrown only after the
  // wait, so the script does not end while the adapter is still restarting. The wait looks for the
  // earlier status, not for Up, so a disconnected adapter does not use up all the tries. Read
  // errors are swallowed because the adapter may not answer yet; each counts as a failed try. The
  // pauses add up to at most 1 + 20 + 5 = 26 s.
  return "$st=[string]$a.Status;$g=[string]$a.InterfaceGuid;$we=$null;try{" + write +
         "}catch{$we=$_};Start-Sleep -Milliseconds 1000;for($i=0;$i -lt "
         "40;$i++){$b=@(Get-NetAdapter "
         "-IncludeHidden -ErrorAction SilentlyContinue|Where-Object{[string]$_.InterfaceGuid -eq "
         "$g});if($b.Count -eq 1 -and [string]$b[0].Status -eq $st){break};Start-Sleep "
         "-Milliseconds "
         "500};if($we){throw $we};$ok=$false;for($i=0;$i -lt 10;$i++){try{$v=" +
         read + ";if(" + check +
         "){$ok=$true;break}}catch{};Start-Sleep -Milliseconds 500};if(-not $ok){throw '" +
         failure + "'}";
}

// Handles one advanced driver property, found by its display name. Display name and values are
// joined into single-quoted script text, so the names passed to the constructor must contain no
// single quote.
class WindowsAdapterPropertyOperation final : public WindowsLocalOperation {
 public:
  WindowsAdapterPropertyOperation(std::string id, std::string displayName, std::string applyValue,
                                  std::optional<std::vector<std::string>> allowed)
      : WindowsLocalOperation(std::move(id)),
        displayName_(std::move(displayName)),
        applyValue_(std::move(applyValue)),
        allowed_(std::move(allowed)) {}

  // Requires exactly one property of this name, so an adapter whose driver lacks it fails the read
  // instead of yielding an empty value.
  WindowsProcessSpec detect(const std::optional<std::string>& targetId) const override {
    return powerShellWrapped(selectAdapter(targetId) +
                             "$p=Get-NetAdapterAdvancedProperty -Name $a.Name -DisplayName '" +
                             displayName_ +
                             "' -ErrorAction Stop;if(@($p).Count -ne 1){throw 'Adapter property "
                             "unavailable'};@{targetId=[string]$a.InterfaceGuid;value=[string]$p."
                             "DisplayValue}|ConvertTo-Json -Compress");
  }
  WindowsProcessSpec apply(const std::optional<std::string>& targetId) const override {
    return set(applyValue_, targetId);
  }
  WindowsProcessSpec restore(const std::string& value,
                             const std::optional<std::string>& targetId) const override {
    return set(requireAdapterValue(id(), value, allowed_), targetId);
  }
  // Every write here ends in writeAdapterSetting with its long waits, so it needs more time than a
  // registry write.
  bool restartsAdapter() const override { return true; }

 private:
  WindowsProcessSpec set(const std::string& value,
                         const std::optional<std::string>& targetId) const {
    // Checking the target before the call keeps selectAdapter out of its no-target branch;
    // otherwise a write without an id would change whichever adapter happens to be up first.
    const std::string select = selectAdapter(std::optional<std::string>(requireTargetId(targetId)));
    const std::string property = "-Name $a.Name -DisplayName '" + displayName_ + "'";
    return powerShellWrapped(
        select + writeAdapterSetting(
                     "$v.DisplayValue -eq '" + value + "'", "Adapter property verification failed",
                     "Get-NetAdapterAdvancedProperty " + property + " -ErrorAction Stop",
                     "Set-NetAdapterAdvancedProperty " + property + " -DisplayValue '" + value +
                         "' -ErrorAction Stop"));
  }

  std::string displayName_;
  std::string applyValue_;
  std::optional<std::vector<std::string>> allowed_;
};

// Changes the adapter's power-off permission, which is a field of a power management object and
// not an advanced property, so it has its own read and write commands but shares adapter selection
// and the confirming wait.
class WindowsAdapterPowerOperation final : public WindowsLocalOperation {
 public:
  WindowsAdapterPowerOperation() : WindowsLocalOperation("win-nic-power-off") {}
  WindowsProcessSpec detect(const std::optional<std::string>& targetId) const override {
    return powerShellWrapped(
        selectAdapter(targetId) +
        "$pm=Get-NetAdapterPowerManagement -Name $a.Name -IncludeHidden -ErrorAction Stop;if($null "
        "-eq $pm.AllowComputerToTurnOffDevice){throw 'Adapter power management "
        "unavailable'};@{targetId=[string]$a.InterfaceGuid;value=[string]$pm."
        "AllowComputerToTurnOffDevice}|ConvertTo-Json -Compress");
  }
  WindowsProcessSpec apply(const std::optional<std::string>& targetId) const override {
    return set("Disabled", targetId);
  }
  WindowsProcessSpec restore(const std::string& value,
                             const std::optional<std::string>& targetId) const override {
    return set(requireOneOf(id(), value, {"Enabled", "Disabled"}), targetId);
  }
  bool restartsAdapter() const override { return true; }

 private:
  WindowsProcessSpec set(const std::string& value,
                         const std::optional<std::string>& targetId) const {
    // The object is read, one field is changed, and the same object is piped back, so its other
    // power settings are sent as they were read. A null field means that the adapter does not
    // offer the setting, and the script stops before writing.
    const std::string select = selectAdapter(std::optional<std::string>(requireTargetId(targetId)));
    return powerShellWrapped(
        select +
        "$pm=Get-NetAdapterPowerManagement -Name $a.Name -IncludeHidden -ErrorAction "
        "Stop;if(@($pm).Count -ne 1 -or $null -eq $pm.AllowComputerToTurnOffDevice){throw 'Adapter "
        "power management unavailable'};$pm.AllowComputerToTurnOffDevice='" +
        value + "';" +
        writeAdapterSetting(
            "$v.AllowComputerToTurnOffDevice -eq '" + value + "'",
            "Adapter power verification failed",
            "Get-NetAdapterPowerManagement -Name $a.Name -IncludeHidden -ErrorAction Stop",
            "$pm|Set-NetAdapterPowerManagement -ErrorAction Stop"));
  }
};

// ---- The map -------------------------------------------------------------------------------

using LocalOperationMap =
    std::map<std::string, std::unique_ptr<WindowsLocalOperation>, std::less<>>;

// Registers each operation under its own id. Map order follows the ids, so the order of the add
// calls does not matter, but ids must be unique: emplace keeps the first entry and drops a later
// one with the same id.
LocalOperationMap buildLocalOperations() {
  LocalOperationMap map;
  auto add = [&map](std::unique_ptr<WindowsLocalOperation> op) {
    // The id is copied before op is moved; taking it inside the emplace call would risk reading
    // from a pointer that has already been moved from.
    std::string id = op->id();
    map.emplace(std::move(id), std::move(op));
  };
  add(std::make_unique<WindowsGameModeOperation>());
  add(std::make_unique<WindowsDeliveryOptimizationOperation>());
  add(std::make_unique<WindowsNagleOperation>());
  add(makeAutotuning());
  add(makeRss());
  add(makeCongestion());
  add(makeLoopback());
  add(std::make_unique<WindowsPowerPlanWirelessOperation>());
  const std::vector<std::string> onOff{"Enabled", "Disabled"};
  add(std::make_unique<WindowsAdapterPropertyOperation>("win-interrupt-moderation",
                                                        "Interrupt Moderation", "Disabled", onOff));
  add(std::make_unique<WindowsAdapterPropertyOperation>(
      "win-flow-control", "Flow Control", "Rx & Tx Enabled",
      std::vector<std::string>{"Disabled", "Rx Enabled", "Tx Enabled", "Rx & Tx Enabled",
                               "Auto Negotiation"}));
  // Passing nullopt leaves a captured buffer count to the character check in requireAdapterValue
  // alone, so counts other than 256 can be restored.
  add(std::make_unique<WindowsAdapterPropertyOperation>("win-receive-buffers", "Receive Buffers",
                                                        "256", std::nullopt));
  add(std::make_unique<WindowsAdapterPropertyOperation>("win-lso", "Large Send Offload V2 (IPv4)",
                                                        "Enabled", onOff));
  add(std::make_unique<WindowsAdapterPropertyOperation>("win-eee", "Energy-Efficient Ethernet",
                                                        "Disabled", onOff));
  add(std::make_unique<WindowsAdapterPowerOperation>());
  return map;
}

// Built on the first call, which C++ makes thread-safe, and constant afterwards, so the pointers
// handed out by windowsLocalOperation stay valid until static destruction.
const LocalOperationMap& localOperations() {
  static const LocalOperationMap map = buildLocalOperations();
  return map;
}

// Walks the interface subkeys that have an address; `body` runs with $k (the key) and $n (the
// value name) for both values.
std::string nagleEachAddressedInterface(const std::string& body) {
  // IPAddress can hold several strings; empty ones are filtered out, and an interface left with
  // none is skipped. Detect applies the same filter, so apply touches the kind of interface that a
  // capture lists.
  return "foreach($k in Get-ChildItem -LiteralPath '" + kInterfacesKey +
         "' -ErrorAction Stop){$p=Get-ItemProperty -LiteralPath $k.PSPath -ErrorAction "
         "Stop;if(-not "
         "(@($p.IPAddress)|Where-Object{$_})){continue};foreach($n in "
         "'TcpAckFrequency','TCPNoDelay'){" +
         body + "}}";
}

}  // namespace

// ---- Nagle ---------------------------------------------------------------------------------

WindowsProcessSpec WindowsNagleOperation::detect(const std::optional<std::string>&) const {
  // Prints one object per addressed interface, such as {"id":"...","ack":"1","nodelay":"MISSING"},
  // so each of the two values is captured separately. Passing the array through -InputObject keeps
  // the brackets even for a single interface, where a pipeline would unwrap it.
  return powerShellWrapped(
      "$r=@();foreach($k in Get-ChildItem -LiteralPath '" + kInterfacesKey +
      "' -ErrorAction Stop){$p=Get-ItemProperty -LiteralPath $k.PSPath -ErrorAction Stop;if(-not "
      "(@($p.IPAddress)|Where-Object{$_})){continue};$o=[ordered]@{id=$k.PSChildName};foreach($n "
      "in @(@('ack','TcpAckFrequency'),@('nodelay','TCPNoDelay'))){if($k.GetValueNames() "
      "-contains $n[1]){if($k.GetValueKind($n[1]) -ne 'DWord'){throw 'Unexpected registry value "
      "type'};$o[$n[0]]=[string]$k.GetValue($n[1])}else{$o[$n[0]]='MISSING'}};$r+=[pscustomobject]$"
      "o};ConvertTo-Json -InputObject @($r) -Compress");
}

WindowsProcessSpec WindowsNagleOperation::apply(const std::optional<std::string>&) const {
  return powerShellWrapped(nagleEachAddressedInterface(
      "New-ItemProperty -LiteralPath $k.PSPath -Name $n -PropertyType DWord -Value 1 -Force "
      "-ErrorAction Stop|Out-Null"));
}

WindowsProcessSpec WindowsNagleOperation::restore(const std::string& value,
                                                  const std::optional<std::string>&) const {
  // This form gives all addressed interfaces the same state: MISSING deletes both values where
  // present, a number writes it to both. Differences between interfaces can be put back only
  // through restoreEntries.
  if (value == "MISSING") {
    return powerShellWrapped(nagleEachAddressedInterface(
        "if($k.GetValueNames() -contains $n){Remove-ItemProperty -LiteralPath $k.PSPath -Name $n "
        "-ErrorAction Stop}"));
  }
  const std::string number = requireNumericValue(id(), value);
  return powerShellWrapped(nagleEachAddressedInterface(
      "New-ItemProperty -LiteralPath $k.PSPath -Name $n -PropertyType DWord -Value ([uint32]" +
      number + ") -Force -ErrorAction Stop|Out-Null"));
}

// Puts back each interface by its captured id, without the address filter, so one that has since
// lost its address is still restored. Each entry has its own try: a missing interface or failed
// write is noted and the rest still run, then all the failures are thrown as one message. The key
// is opened again before the comparison, so the check reads what was stored.
WindowsProcessSpec WindowsNagleOperation::restoreEntries(
    const std::vector<NagleEntry>& entries) const {
  Json list = Json::array();
  for (const auto& entry : entries) {
    // Checks entries while the list is built, so one bad entry throws before any interface is
    // changed.
    requireNagleEntry(entry);
    list.push_back(Json{{"id", entry.id}, {"ack", entry.ack}, {"nodelay", entry.nodelay}});
  }
  std::string quoted;
  // The JSON becomes a single-quoted PowerShell literal, in which a quote is written twice: a'b
  // becomes a''b.
  for (char c : list.dump()) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return powerShellWrapped(
      "$e=ConvertFrom-Json -InputObject '" + quoted +
      "';$f=@();foreach($x in @($e)){try{$k=Get-Item "
      "-LiteralPath ('" +
      kInterfacesKey +
      "\\'+$x.id) -ErrorAction Stop;$w=@(@('ack','TcpAckFrequency'),@('nodelay','TCPNoDelay'));"
      "foreach($n in $w){$v=[string]$x.($n[0]);if($v -eq 'MISSING'){if($k.GetValueNames() "
      "-contains $n[1]){Remove-ItemProperty -LiteralPath $k.PSPath -Name $n[1] -ErrorAction "
      "Stop}}else{New-ItemProperty -LiteralPath $k.PSPath -Name $n[1] -PropertyType DWord -Value "
      "([uint32]$v) -Force -ErrorAction Stop|Out-Null}};$k=Get-Item -LiteralPath $k.PSPath "
      "-ErrorAction Stop;foreach($n in $w){if($k.GetValueNames() -contains "
      "$n[1]){$now=[string]$k.GetValue($n[1])}else{$now='MISSING'};if($now -ne "
      "[string]$x.($n[0])){throw 'Interface verification failed'}}}catch{$f+=('Interface "
      "'+$x.id+': "
      "'+$_.Exception.Message)}};if($f.Count -gt 0){throw ($f -join '; ')}");
}

// ---- Shared --------------------------------------------------------------------------------

WindowsProcessSpec powerShellWrapped(const std::string& script) {
  return {"powershell.exe",
          {"-NoProfile", "-NonInteractive", "-Command",
           "$ErrorActionPreference='Stop';try { " + script +
               " } catch { [Console]::Error.WriteLine($_);exit 1 }"}};
}

// The digit check runs first, so std::stoull gets only text it can convert. The range check is
// still needed: 4294967295 passes, while 4294967296 also has ten digits but does not fit a DWORD.
// The text is returned unchanged, leading zeros included.
std::string requireNumericValue(const std::string& id, const std::string& value) {
  if (!localOpIsNumeric(value) || std::stoull(value) > 4294967295ULL) {
    throw InvalidRestoreValue("Invalid numeric restore value for " + id + ".");
  }
  return value;
}

// Accepts a GUID with or without braces and returns it as written. An absent id and a malformed
// one give the same message, since both mean that the backup cannot say which adapter or plan it
// belongs to.
std::string requireTargetId(const std::optional<std::string>& targetId) {
  if (!targetId ||
      !localOpMatches(
          *targetId,
          R"(\{?[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\}?)")) {
    throw InvalidRestoreValue(kTargetMessage);
  }
  return *targetId;
}

// The id becomes the last part of a registry path, so only hex digits, hyphens and outer braces
// are allowed; a backslash that would lead to another key is refused. Each value must be MISSING
// or digits.
void requireNagleEntry(const NagleEntry& entry) {
  const auto valueOk = [](const std::string& v) { return v == "MISSING" || localOpIsNumeric(v); };
  if (!localOpMatches(entry.id, R"(\{?[0-9A-Fa-f-]{1,64}\}?)") || !valueOk(entry.ack) ||
      !valueOk(entry.nodelay)) {
    throw InvalidRestoreValue("Invalid Nagle restore entry.");
  }
}

// Returns nullptr for an unknown id, so callers must test the result. The map's std::less<>
// comparator lets the string_view be looked up without making a std::string. The table keeps
// ownership; the pointer must not be deleted.
const WindowsLocalOperation* windowsLocalOperation(std::string_view id) {
  const auto& map = localOperations();
  const auto it = map.find(id);
  return it == map.end() ? nullptr : it->second.get();
}

const WindowsNagleOperation& windowsNagleOperation() {
  // The cast is unchecked: it relies on buildLocalOperations registering a WindowsNagleOperation
  // under exactly this id. It gives callers access to restoreEntries.
  return static_cast<const WindowsNagleOperation&>(*windowsLocalOperation("win-registry-nagle"));
}

}  // namespace lanternwick
