// Every command that reads or changes a Windows setting, as the exact text that goes to Windows:
// one table over the catalogue's ids and over the values the validators accept and refuse.

#include "app/features/system_settings/optimizer_catalog.h"
#include "app/features/system_settings/windows_local_operation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

// The two GUID forms a target may take, with and without braces. Both are accepted for a power
// plan and for an adapter, and the expected scripts carry the text exactly as it was passed in,
// braces included.
const std::string kGuid = "{11111111-2222-3333-4444-555555555555}";
const std::string kBareGuid = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
// One refusal shared by the power-plan and the adapter operations. It is expected when apply or
// restore gets no target, and also when a target, even one given to detect, is not a complete
// GUID.
const std::string kTargetRefusal =
    "This backup has no valid adapter or power-plan identity. Capture a new backup before "
    "applying changes.";

// Wraps a script the way the PowerShell commands in the table are expected to be wrapped. The Stop
// preference turns ordinary cmdlet errors into exceptions, so the catch can write them to the
// error stream and end with exit code 1; without it a failed step could be passed over and the
// process still report success. The single spaces around the script are part of the compared text.
WindowsProcessSpec ps(const std::string& script) {
  return {"powershell.exe",
          {"-NoProfile", "-NonInteractive", "-Command",
           "$ErrorActionPreference='Stop';try { " + script +
               " } catch { [Console]::Error.WriteLine($_);exit 1 }"}};
}

// Each token is an argument of its own, so the comparison also covers how the command is split,
// not just its wording. The /f switch makes reg.exe overwrite an existing value without asking,
// which matters because nobody is there to answer a prompt.
WindowsProcessSpec reg(const std::string& key, const std::string& name, const std::string& value) {
  return {"reg.exe", {"add", key, "/v", name, "/t", "REG_DWORD", "/d", value, "/f"}};
}

// The script tells three cases apart. A missing key raises ItemNotFoundException and a missing
// name fails the GetValueNames check, and both print MISSING. A value that exists but is not a
// DWORD throws, and since that is a different exception it passes this catch and reaches the
// wrapper in ps as a failure. Other errors, such as denied access, take that same way out and are
// not mistaken for a missing value.
std::string goldenRegistryRead(const std::string& path, const std::string& name) {
  return "try { $key=Get-Item -LiteralPath '" + path +
         "' -ErrorAction Stop;if($key.GetValueNames() -contains '" + name +
         "'){if($key.GetValueKind('" + name +
         "') -ne 'DWord'){throw 'Unexpected registry value type'};[string]$key.GetValue('" + name +
         "')}else{'MISSING'}} catch [System.Management.Automation.ItemNotFoundException] { "
         "'MISSING' }";
}

// Builds a removal that succeeds when the value is already gone: the script reads first, removes
// only if something is there, then reads again to prove the result. Because the first read checks
// the type, a value that is not a DWORD stops the script before anything is deleted.
std::string goldenRegistryRemove(const std::string& path, const std::string& name) {
  // The same read text is used before and after the removal, so both checks agree on what MISSING
  // means.
  const std::string read = goldenRegistryRead(path, name);
  return "$before=$(" + read + ");if($before -ne 'MISSING'){Remove-ItemProperty -Path '" + path +
         "' -Name " + name + " -ErrorAction Stop};if($(" + read +
         ") -ne 'MISSING'){throw 'Registry removal verification failed'}";
}

const std::string kGameBarPath = R"(HKCU:\Software\Microsoft\GameBar)";
const std::string kGameBarKey = R"(HKCU\Software\Microsoft\GameBar)";
// Path and key form one pair again, here under HKLM: the colon form for the PowerShell read and
// removal, the plain form for reg.exe.
const std::string kDoPath =
    R"(HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\DeliveryOptimization\Config)";
const std::string kDoKey =
    R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\DeliveryOptimization\Config)";
const std::string kInterfaces =
    R"(HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces)";
// netsh is an external program, so a non-zero exit code from it does not raise a PowerShell
// exception by itself. This suffix turns the code into one. The variable holds the result of the
// last program run, so the suffix has to follow each netsh call directly; the loopback rows with
// two calls therefore carry it twice.
const std::string kNetshCheck = ";if($LASTEXITCODE -ne 0){throw 'Windows network command failed'}";

// Runs the body twice per network interface, once for each of the two value names, with $k as the
// interface key and $n as the name. Interfaces without a non-empty IPAddress are skipped before
// the inner loop, so the body never touches them. The closing braces end the inner and the outer
// loop, which is why the body must be balanced and needs no brace of its own for them.
std::string goldenEachInterface(const std::string& body) {
  return "foreach($k in Get-ChildItem -LiteralPath '" + kInterfaces +
         "' -ErrorAction Stop){$p=Get-ItemProperty -LiteralPath $k.PSPath -ErrorAction "
         "Stop;if(-not (@($p.IPAddress)|Where-Object{$_})){continue};foreach($n in "
         "'TcpAckFrequency','TCPNoDelay'){" +
         body + "}}";
}

// C# helper that the power scripts compile before use. It sits inside a single-quoted PowerShell
// string, so the C# text may use double quotes but no single ones. Check turns a non-zero status
// into an exception, and Active releases the returned scheme pointer even if reading it fails.
// Write stores the AC value, sets the scheme active again only when it already was the active one,
// so writing to another plan does not switch plans, and finally reads the value back to verify it.
const std::string kPowerType =
    "Add-Type -TypeDefinition 'using System;using System.Runtime.InteropServices;public static "
    "class LanternwickPower{[DllImport(\"powrprof.dll\")]static extern uint "
    "PowerGetActiveScheme(IntPtr r,out IntPtr s);[DllImport(\"powrprof.dll\")]static extern uint "
    "PowerReadACValueIndex(IntPtr r,ref Guid s,ref Guid g,ref Guid k,out uint "
    "v);[DllImport(\"powrprof.dll\")]static extern uint PowerWriteACValueIndex(IntPtr r,ref Guid "
    "s,ref Guid g,ref Guid k,uint v);[DllImport(\"powrprof.dll\")]static extern uint "
    "PowerSetActiveScheme(IntPtr r,ref Guid s);[DllImport(\"kernel32.dll\")]static extern IntPtr "
    "LocalFree(IntPtr m);public static void Check(uint c){if(c!=0){throw new "
    "System.ComponentModel.Win32Exception((int)c);}}public static Guid Active(){IntPtr "
    "p;Check(PowerGetActiveScheme(IntPtr.Zero,out p));try{return "
    "(Guid)Marshal.PtrToStructure(p,typeof(Guid));}finally{LocalFree(p);}}public static uint "
    "Read(Guid s,Guid g,Guid k){uint v;Check(PowerReadACValueIndex(IntPtr.Zero,ref s,ref g,ref "
    "k,out v));return v;}public static void Write(Guid s,Guid g,Guid k,uint "
    "v){Check(PowerWriteACValueIndex(IntPtr.Zero,ref s,ref g,ref "
    "k,v));if(Active()==s){Check(PowerSetActiveScheme(IntPtr.Zero,ref "
    "s));}if(Read(s,g,k)!=v){throw "
    "new InvalidOperationException(\"Power setting verification failed\");}}}'";

// The newline separates the Add-Type statement from the call. The target goes in as the scheme,
// followed by the two GUIDs that goldenPowerDetect also uses; they must stay equal in both, or a
// restore would write a different setting from the one captured. The value follows the cast
// unquoted, so 3 ends the script as [uint32]3).
std::string goldenPowerWrite(const std::string& target, const std::string& value) {
  return kPowerType + "\n[LanternwickPower]::Write([guid]'" + target +
         "',[guid]'19cbb8fa-5279-450e-9fac-8a3d5fedd0c1',[guid]'12bbebe6-58d6-4636-95bb-"
         "3217ef867c1a',[uint32]" +
         value + ")";
}

// The scheme is a PowerShell expression, not a plain GUID: either the call to Active or a quoted
// GUID with a cast. It is evaluated once into $s, so the value and the reported targetId belong to
// the same plan even if the active plan changes meanwhile. That targetId is what lets a later
// restore aim at the plan that was read.
std::string goldenPowerDetect(const std::string& scheme) {
  return kPowerType + "\n$s=" + scheme +
         ";$v=[LanternwickPower]::Read($s,[guid]'19cbb8fa-5279-450e-9fac-8a3d5fedd0c1',[guid]'"
         "12bbebe6-58d6-4636-95bb-3217ef867c1a');@{targetId=[string]$s;value=[string]$v}|"
         "ConvertTo-Json -Compress";
}

// Used by detect when no target is given. It leaves the chosen adapter in $a, the variable the
// rest of the script works on, and ends with a semicolon so that further text can be appended
// directly. Finding no match is an error, not an empty result.
const std::string kFirstActiveAdapter =
    "$a=Get-NetAdapter -ErrorAction Stop|Where-Object{$_.Status -eq 'Up' -and $_.PhysicalMediaType "
    "-ne 'Unspecified'}|Select-Object -First 1;if(!$a){throw 'No active adapter found'};";

// Fills the same $a as the first-active selection, but from a captured GUID. Hidden adapters are
// included, and anything other than exactly one match throws, so a write cannot fall through to
// some other adapter.
std::string goldenTargetAdapter(const std::string& target) {
  return "$a=Get-NetAdapter -IncludeHidden -ErrorAction Stop|Where-Object{$_.InterfaceGuid -eq "
         "[guid]'" +
         target + "'};if(@($a).Count -ne 1){throw 'Captured adapter is unavailable'};";
}

// Common ending for adapter writes, which may make the adapter restart. Status and GUID are noted
// first and a write error is only held in $we. After one second the script polls up to 40 times at
// 500 ms, about 20 seconds, for the adapter to return to its earlier status, and only then
// rethrows the error. The check is then tried up to 10 times, about 5 more seconds, with read
// errors ignored between tries. The check text must refer to $v, which holds the result of the
// read.
std::string goldenAdapterTail(const std::string& write, const std::string& read,
                              const std::string& check, const std::string& failure) {
  return "$st=[string]$a.Status;$g=[string]$a.InterfaceGuid;$we=$null;try{" + write +
         "}catch{$we=$_};Start-Sleep -Milliseconds 1000;for($i=0;$i -lt "
         "40;$i++){$b=@(Get-NetAdapter "
         "-IncludeHidden -ErrorAction SilentlyContinue|Where-Object{[string]$_.InterfaceGuid -eq "
         "$g});if($b.Count -eq 1 -and [string]$b[0].Status -eq $st){break};Start-Sleep "
         "-Milliseconds 500};if($we){throw $we};$ok=$false;for($i=0;$i -lt 10;$i++){try{$v=" +
         read + ";if(" + check +
         "){$ok=$true;break}}catch{};Start-Sleep -Milliseconds 500};if(-not "
         "$ok){throw '" +
         failure + "'}";
}

// The select text must leave one adapter in $a, as both selection snippets do. The property is
// found by its display name, and a result count other than one throws. The JSON pairs the value
// with the adapter's GUID, so the answer names the adapter it came from even when detect chose it
// by itself.
std::string goldenPropertyDetect(const std::string& select, const std::string& display) {
  return select + "$p=Get-NetAdapterAdvancedProperty -Name $a.Name -DisplayName '" + display +
         "' -ErrorAction Stop;if(@($p).Count -ne 1){throw 'Adapter property "
         "unavailable'};@{targetId=[string]$a.InterfaceGuid;value=[string]$p.DisplayValue}|"
         "ConvertTo-Json -Compress";
}

// Unlike detect, a write always starts from a captured target and never from the first active
// adapter. The value is placed between single quotes in two spots, the write and the check, which
// is why the refusal rows insist that a quote in it is rejected.
std::string goldenPropertyWrite(const std::string& target, const std::string& display,
                                const std::string& value) {
  // Shared by the write and the read-back, so both address the same property of the same adapter.
  const std::string prop = "-Name $a.Name -DisplayName '" + display + "'";
  return goldenTargetAdapter(target) +
         goldenAdapterTail("Set-NetAdapterAdvancedProperty " + prop + " -DisplayValue '" + value +
                               "' -ErrorAction Stop",
                           "Get-NetAdapterAdvancedProperty " + prop + " -ErrorAction Stop",
                           "$v.DisplayValue -eq '" + value + "'",
                           "Adapter property verification failed");
}

// Power management has its own cmdlet and no display name. A null property means the adapter does
// not offer the setting, and the script throws then instead of reporting an empty value.
std::string goldenPowerFlagDetect(const std::string& select) {
  return select +
         "$pm=Get-NetAdapterPowerManagement -Name $a.Name -IncludeHidden -ErrorAction "
         "Stop;if($null -eq $pm.AllowComputerToTurnOffDevice){throw 'Adapter power management "
         "unavailable'};@{targetId=[string]$a.InterfaceGuid;value=[string]$pm."
         "AllowComputerToTurnOffDevice}|ConvertTo-Json -Compress";
}

// The cmdlet takes a changed object, so the script reads the settings, alters one property and
// pipes the object back. Reading and altering happen before the tail and fail at once; just the
// final Set call is inside the tail's try, where its error waits until the adapter has settled.
std::string goldenPowerFlagWrite(const std::string& target, const std::string& value) {
  return goldenTargetAdapter(target) +
         "$pm=Get-NetAdapterPowerManagement -Name $a.Name -IncludeHidden -ErrorAction "
         "Stop;if(@($pm).Count -ne 1 -or $null -eq $pm.AllowComputerToTurnOffDevice){throw "
         "'Adapter power management unavailable'};$pm.AllowComputerToTurnOffDevice='" +
         value + "';" +
         goldenAdapterTail("$pm|Set-NetAdapterPowerManagement -ErrorAction Stop",
                           "Get-NetAdapterPowerManagement -Name $a.Name -IncludeHidden "
                           "-ErrorAction Stop",
                           "$v.AllowComputerToTurnOffDevice -eq '" + value + "'",
                           "Adapter power verification failed");
}

// Restores separate values per interface from JSON with the fields id, ack and nodelay, the same
// fields the detect script emits. For ack 1 and nodelay MISSING it writes TcpAckFrequency as 1 and
// removes TCPNoDelay if present, then reopens the key and compares both. A failure is caught per
// interface and collected in $f, so the remaining interfaces are still handled; the joined
// messages are thrown at the end, which makes the whole command fail.
std::string goldenNagleEntries(const std::string& json) {
  return "$e=ConvertFrom-Json -InputObject '" + json +
         "';$f=@();foreach($x in @($e)){try{$k=Get-Item -LiteralPath ('" + kInterfaces +
         "\\'+$x.id) -ErrorAction "
         "Stop;$w=@(@('ack','TcpAckFrequency'),@('nodelay','TCPNoDelay'));foreach($n in "
         "$w){$v=[string]$x.($n[0]);if($v -eq 'MISSING'){if($k.GetValueNames() -contains "
         "$n[1]){Remove-ItemProperty -LiteralPath $k.PSPath -Name $n[1] -ErrorAction "
         "Stop}}else{New-ItemProperty -LiteralPath $k.PSPath -Name $n[1] -PropertyType DWord "
         "-Value ([uint32]$v) -Force -ErrorAction Stop|Out-Null}};$k=Get-Item -LiteralPath "
         "$k.PSPath -ErrorAction Stop;foreach($n in $w){if($k.GetValueNames() -contains "
         "$n[1]){$now=[string]$k.GetValue($n[1])}else{$now='MISSING'};if($now -ne "
         "[string]$x.($n[0])){throw 'Interface verification "
         "failed'}}}catch{$f+=('Interface '+$x.id+': '+$_.Exception.Message)}};if($f.Count -gt "
         "0){throw ($f -join '; ')}";
}

// Throws on an unknown id instead of dereferencing null. The rows call it inside their lambdas, so
// a misspelt id shows up when its row runs, under that row's name, and not while the table is
// being built.
const WindowsLocalOperation& op(const char* id) {
  const auto* found = windowsLocalOperation(id);
  if (found == nullptr) throw std::logic_error(std::string("no local operation ") + id);
  return *found;
}

// One row: how the command is built, and either the exact command or the refusal's message.
struct GoldenRow {
  std::string name;
  // Held as a function so that a refusal is thrown inside the test's try block, not while the
  // table is being put together.
  std::function<WindowsProcessSpec()> build;
  // Compared only for accepted rows; refuses leaves it empty.
  WindowsProcessSpec expected;
  // An empty text marks the row as accepted, so a refused row needs a non-empty message or the
  // test would treat its command as one that must be built.
  std::string refusal;
};

GoldenRow accepts(std::string name, std::function<WindowsProcessSpec()> build,
                  WindowsProcessSpec expected) {
  return {std::move(name), std::move(build), std::move(expected), {}};
}
GoldenRow refuses(std::string name, std::function<WindowsProcessSpec()> build,
                  std::string message) {
  return {std::move(name), std::move(build), {}, std::move(message)};
}

// Lists, setting by setting, what detect, apply and restore must produce. Detect works without a
// target, and the registry read gives the same text with one. The power-plan and adapter settings
// need a valid target for apply and restore. Refused rows sit next to accepted ones to mark the
// edge of the permitted values, including letter case: MISSING removes the Game Mode value, while
// missing is refused.
std::vector<GoldenRow> goldenRows() {
  // Reads the level as text, such as Normal or HighlyRestricted. Restore takes those spellings
  // exactly and lowers them for netsh, so Normal is accepted and becomes normal in the command,
  // while normal as input is refused.
  const std::string autotuneDetect =
      R"ps($v=(Get-NetTCPSetting -SettingName Internet -ErrorAction Stop).AutoTuningLevelLocal;if($null -eq $v){'MISSING'}else{"$v"})ps";
  // Collects one letter for IPv4 and one for IPv6: e for a setting that begins with en, d for
  // another word, and a question mark when the dump has no such line. With IPv4 on and IPv6 off
  // the letters join to ed, neither ee nor dd, so the first letter decides and the result is
  // IPv4Only. Restoring IPv4Only reverses this with enable for ipv4 and disable for ipv6. A single
  // question mark makes the whole answer MISSING.
  const std::string loopbackDetect =
      R"ps($s=foreach($f in 'ipv4','ipv6'){$m=[regex]::Match((netsh int $f dump|Out-String),'loopbacklargemtu=(\w+)');if(-not $m.Success){'?'}elseif($m.Groups[1].Value -like 'en*'){'e'}else{'d'}};if($s -contains '?'){'MISSING'}elseif(($s -join '') -eq 'ee'){'Enabled'}elseif(($s -join '') -eq 'dd'){'Disabled'}elseif($s[0] -eq 'e'){'IPv4Only'}else{'IPv6Only'})ps";
  std::vector<GoldenRow> rows = {
      // win-game-mode
      accepts(
          "game mode detect", [] { return op("win-game-mode").detect(); },
          ps(goldenRegistryRead(kGameBarPath, "AutoGameModeEnabled"))),
      accepts(
          "game mode detect ignores a target", [] { return op("win-game-mode").detect(kGuid); },
          ps(goldenRegistryRead(kGameBarPath, "AutoGameModeEnabled"))),
      accepts(
          "game mode apply", [] { return op("win-game-mode").apply(); },
          reg(kGameBarKey, "AutoGameModeEnabled", "1")),
      accepts(
          "game mode restore 0", [] { return op("win-game-mode").restore("0"); },
          reg(kGameBarKey, "AutoGameModeEnabled", "0")),
      accepts(
          "game mode restore 1", [] { return op("win-game-mode").restore("1"); },
          reg(kGameBarKey, "AutoGameModeEnabled", "1")),
      accepts(
          "game mode restore MISSING removes",
          [] { return op("win-game-mode").restore("MISSING"); },
          ps(goldenRegistryRemove(kGameBarPath, "AutoGameModeEnabled"))),
      refuses(
          "game mode restore 2", [] { return op("win-game-mode").restore("2"); },
          "Invalid Game Mode backup value."),
      refuses(
          "game mode restore missing in lower case",
          [] { return op("win-game-mode").restore("missing"); }, "Invalid Game Mode backup value."),
      // win-delivery-opt
      accepts(
          "delivery optimisation detect", [] { return op("win-delivery-opt").detect(); },
          ps(goldenRegistryRead(kDoPath, "DODownloadMode"))),
      accepts(
          "delivery optimisation apply", [] { return op("win-delivery-opt").apply(); },
          reg(kDoKey, "DODownloadMode", "0")),
      accepts(
          "delivery optimisation restore MISSING removes",
          [] { return op("win-delivery-opt").restore("MISSING"); },
          ps(goldenRegistryRemove(kDoPath, "DODownloadMode"))),
      accepts(
          "delivery optimisation restore 3", [] { return op("win-delivery-opt").restore("3"); },
          reg(kDoKey, "DODownloadMode", "3")),
      accepts(
          "delivery optimisation restore largest DWORD",
          [] { return op("win-delivery-opt").restore("4294967295"); },
          reg(kDoKey, "DODownloadMode", "4294967295")),
  };
  // Values around the DWORD limit and the number format. 4294967295 is the largest 32-bit value
  // and is accepted above, so 4294967296 is the first one too large; 12345678901 has eleven digits
  // where ten are enough. A sign, an empty text, a trailing switch and hexadecimal notation must
  // be refused as well.
  for (const char* bad : {"4294967296", "-1", "", "12345678901", "1 /f", "0x10"}) {
    // The bad value is part of the row name, so a failure tells which of them got through.
    rows.push_back(refuses(
        std::string("delivery optimisation restore '") + bad + "'",
        [bad] { return op("win-delivery-opt").restore(bad); },
        "Invalid numeric restore value for win-delivery-opt."));
  }
  // The second part of the table, separate because the loop above adds rows in between. For
  // free-text values such as Receive Buffers the limit is 64 characters: 64 nines pass and 65 do
  // not. Blanks, brackets and an ampersand are allowed, but a quote, a semicolon or a dollar sign
  // is refused, since the text goes into a PowerShell script.
  const std::vector<GoldenRow> more = {
      // win-registry-nagle
      accepts(
          "nagle detect", [] { return op("win-registry-nagle").detect(); },
          ps("$r=@();foreach($k in Get-ChildItem -LiteralPath '" + kInterfaces +
             "' -ErrorAction Stop){$p=Get-ItemProperty -LiteralPath $k.PSPath -ErrorAction "
             "Stop;if(-not (@($p.IPAddress)|Where-Object{$_})){continue};$o=[ordered]@{id=$k."
             "PSChildName};foreach($n in "
             "@(@('ack','TcpAckFrequency'),@('nodelay','TCPNoDelay'))){if($k.GetValueNames() "
             "-contains $n[1]){if($k.GetValueKind($n[1]) -ne 'DWord'){throw 'Unexpected "
             "registry value "
             "type'};$o[$n[0]]=[string]$k.GetValue($n[1])}else{$o[$n[0]]='MISSING'}};$r+=["
             "pscustomobject]$o};ConvertTo-Json -InputObject @($r) -Compress")),
      accepts(
          "nagle apply", [] { return op("win-registry-nagle").apply(); },
          ps(goldenEachInterface("New-ItemProperty -LiteralPath $k.PSPath -Name $n "
                                 "-PropertyType DWord -Value 1 -Force -ErrorAction "
                                 "Stop|Out-Null"))),
      accepts(
          "nagle restore MISSING", [] { return op("win-registry-nagle").restore("MISSING"); },
          ps(goldenEachInterface("if($k.GetValueNames() -contains $n){Remove-ItemProperty "
                                 "-LiteralPath $k.PSPath -Name $n -ErrorAction Stop}"))),
      accepts(
          "nagle restore 2", [] { return op("win-registry-nagle").restore("2"); },
          ps(goldenEachInterface("New-ItemProperty -LiteralPath $k.PSPath -Name $n "
                                 "-PropertyType DWord -Value ([uint32]2) -Force -ErrorAction "
                                 "Stop|Out-Null"))),
      refuses(
          "nagle restore text", [] { return op("win-registry-nagle").restore("1;rm"); },
          "Invalid numeric restore value for win-registry-nagle."),
      accepts(
          "nagle entries",
          [] {
            // Covers both accepted id forms, with and without braces, together with the two ends
            // of the number range and MISSING. The entries must appear in the JSON in the order
            // given, with numbers written as strings.
            return windowsNagleOperation().restoreEntries(
                {{"{AB-12}", "1", "MISSING"}, {"cd34", "4294967295", "0"}});
          },
          ps(goldenNagleEntries(R"([{"id":"{AB-12}","ack":"1","nodelay":"MISSING"},)"
                                R"({"id":"cd34","ack":"4294967295","nodelay":"0"}])"))),
      accepts(
          "nagle entries none", [] { return windowsNagleOperation().restoreEntries({}); },
          ps(goldenNagleEntries("[]"))),
      refuses(
          "nagle entry without id",
          [] {
            // An id is appended to the Interfaces path, so an empty one would address the parent
            // key instead of a single interface.
            return windowsNagleOperation().restoreEntries({{"", "1", "1"}});
          },
          "Invalid Nagle restore entry."),
      refuses(
          "nagle entry id with a quote",
          [] {
            // The JSON is embedded in a single-quoted PowerShell string, where this quote would
            // end the string early and turn the rest into script.
            return windowsNagleOperation().restoreEntries({{"ab'cd", "1", "1"}});
          },
          "Invalid Nagle restore entry."),
      refuses(
          "nagle entry ack not a number",
          [] {
            // A value other than MISSING is cast to uint32 by the script; text that is no number
            // must already be refused here, before any interface is changed.
            return windowsNagleOperation().restoreEntries({{"ab", "x", "1"}});
          },
          "Invalid Nagle restore entry."),
      refuses(
          "nagle entry nodelay of eleven digits",
          [] {
            // Eleven digits cannot fit a DWORD, whose largest value has ten. The valid ack beside
            // it shows that one bad field is enough to refuse the entry.
            return windowsNagleOperation().restoreEntries({{"ab", "1", "12345678901"}});
          },
          "Invalid Nagle restore entry."),
      // win-tcp-autotuning
      accepts(
          "autotuning detect", [] { return op("win-tcp-autotuning").detect(); },
          ps(autotuneDetect)),
      accepts(
          "autotuning apply", [] { return op("win-tcp-autotuning").apply(); },
          ps("netsh int tcp set global autotuninglevel=normal" + kNetshCheck)),
      accepts(
          "autotuning restore HighlyRestricted",
          [] { return op("win-tcp-autotuning").restore("HighlyRestricted"); },
          ps("netsh int tcp set global autotuninglevel=highlyrestricted" + kNetshCheck)),
      accepts(
          "autotuning restore Normal", [] { return op("win-tcp-autotuning").restore("Normal"); },
          ps("netsh int tcp set global autotuninglevel=normal" + kNetshCheck)),
      refuses(
          "autotuning restore normal", [] { return op("win-tcp-autotuning").restore("normal"); },
          "Invalid restore value for win-tcp-autotuning."),
      refuses(
          "autotuning restore MISSING", [] { return op("win-tcp-autotuning").restore("MISSING"); },
          "Invalid restore value for win-tcp-autotuning."),
      // win-rss
      accepts(
          "rss detect", [] { return op("win-rss").detect(); },
          ps(R"ps($v=(Get-NetOffloadGlobalSetting -ErrorAction Stop).ReceiveSideScaling;if($null -eq $v){'MISSING'}else{"$v"})ps")),
      accepts(
          "rss apply", [] { return op("win-rss").apply(); },
          ps("netsh int tcp set global rss=enabled" + kNetshCheck)),
      accepts(
          "rss restore Disabled", [] { return op("win-rss").restore("Disabled"); },
          ps("netsh int tcp set global rss=disabled" + kNetshCheck)),
      refuses(
          "rss restore Enabled with a blank", [] { return op("win-rss").restore("Enabled "); },
          "Invalid restore value for win-rss."),
      // win-congestion-control
      accepts(
          "congestion detect", [] { return op("win-congestion-control").detect(); },
          ps(R"ps($t=Get-NetTCPSetting -SettingName Internet -ErrorAction Stop;if($t -and $t.CongestionProvider){"$($t.CongestionProvider)"}else{throw 'Congestion provider unavailable'})ps")),
      accepts(
          "congestion apply", [] { return op("win-congestion-control").apply(); },
          ps("netsh int tcp set supplemental template=Internet congestionprovider=BBR2" +
             kNetshCheck)),
      accepts(
          "congestion restore CUBIC", [] { return op("win-congestion-control").restore("CUBIC"); },
          ps("netsh int tcp set supplemental template=Internet congestionprovider=CUBIC" +
             kNetshCheck)),
      accepts(
          "congestion restore NewReno",
          [] { return op("win-congestion-control").restore("NewReno"); },
          ps("netsh int tcp set supplemental template=Internet congestionprovider=NewReno" +
             kNetshCheck)),
      refuses(
          "congestion restore cubic", [] { return op("win-congestion-control").restore("cubic"); },
          "Invalid restore value for win-congestion-control."),
      // win-loopback-large-mtu
      accepts(
          "loopback detect", [] { return op("win-loopback-large-mtu").detect(); },
          ps(loopbackDetect)),
      accepts(
          "loopback apply", [] { return op("win-loopback-large-mtu").apply(); },
          ps("netsh int ipv4 set global loopbacklargemtu=disable" + kNetshCheck +
             ";netsh int ipv6 set global loopbacklargemtu=disable" + kNetshCheck)),
      accepts(
          "loopback restore Enabled",
          [] { return op("win-loopback-large-mtu").restore("Enabled"); },
          ps("netsh int ipv4 set global loopbacklargemtu=enable" + kNetshCheck +
             ";netsh int ipv6 set global loopbacklargemtu=enable" + kNetshCheck)),
      accepts(
          "loopback restore IPv4Only",
          [] { return op("win-loopback-large-mtu").restore("IPv4Only"); },
          ps("netsh int ipv4 set global loopbacklargemtu=enable" + kNetshCheck +
             ";netsh int ipv6 set global loopbacklargemtu=disable" + kNetshCheck)),
      accepts(
          "loopback restore IPv6Only",
          [] { return op("win-loopback-large-mtu").restore("IPv6Only"); },
          ps("netsh int ipv4 set global loopbacklargemtu=disable" + kNetshCheck +
             ";netsh int ipv6 set global loopbacklargemtu=enable" + kNetshCheck)),
      refuses(
          "loopback restore MISSING",
          [] { return op("win-loopback-large-mtu").restore("MISSING"); },
          "Invalid restore value for win-loopback-large-mtu."),
      // win-power-plan-wireless
      accepts(
          "power plan detect active", [] { return op("win-power-plan-wireless").detect(); },
          ps(goldenPowerDetect("[LanternwickPower]::Active()"))),
      accepts(
          "power plan detect target",
          [] { return op("win-power-plan-wireless").detect(kBareGuid); },
          ps(goldenPowerDetect("[guid]'" + kBareGuid + "'"))),
      accepts(
          "power plan apply", [] { return op("win-power-plan-wireless").apply(kGuid); },
          ps(goldenPowerWrite(kGuid, "0"))),
      accepts(
          "power plan restore 3",
          [] { return op("win-power-plan-wireless").restore("3", kBareGuid); },
          ps(goldenPowerWrite(kBareGuid, "3"))),
      refuses(
          "power plan restore 4", [] { return op("win-power-plan-wireless").restore("4", kGuid); },
          "Invalid restore value for win-power-plan-wireless."),
      refuses(
          "power plan apply without target", [] { return op("win-power-plan-wireless").apply(); },
          kTargetRefusal),
      refuses(
          "power plan restore to a non-GUID target",
          [] { return op("win-power-plan-wireless").restore("1", "SCHEME_CURRENT"); },
          kTargetRefusal),
      refuses(
          "power plan detect of an injected target",
          [] { return op("win-power-plan-wireless").detect(kBareGuid + "');Remove-Item C:\\"); },
          kTargetRefusal),
      // adapter properties
      accepts(
          "interrupt moderation detect", [] { return op("win-interrupt-moderation").detect(); },
          ps(goldenPropertyDetect(kFirstActiveAdapter, "Interrupt Moderation"))),
      accepts(
          "interrupt moderation detect target",
          [] { return op("win-interrupt-moderation").detect(kGuid); },
          ps(goldenPropertyDetect(goldenTargetAdapter(kGuid), "Interrupt Moderation"))),
      accepts(
          "interrupt moderation apply", [] { return op("win-interrupt-moderation").apply(kGuid); },
          ps(goldenPropertyWrite(kGuid, "Interrupt Moderation", "Disabled"))),
      accepts(
          "interrupt moderation restore",
          [] { return op("win-interrupt-moderation").restore("Enabled", kBareGuid); },
          ps(goldenPropertyWrite(kBareGuid, "Interrupt Moderation", "Enabled"))),
      refuses(
          "interrupt moderation restore outside its set",
          [] { return op("win-interrupt-moderation").restore("Adaptive", kGuid); },
          "Invalid adapter restore value for win-interrupt-moderation."),
      refuses(
          "interrupt moderation apply without target",
          [] { return op("win-interrupt-moderation").apply(); }, kTargetRefusal),
      accepts(
          "flow control detect", [] { return op("win-flow-control").detect(); },
          ps(goldenPropertyDetect(kFirstActiveAdapter, "Flow Control"))),
      accepts(
          "flow control apply", [] { return op("win-flow-control").apply(kGuid); },
          ps(goldenPropertyWrite(kGuid, "Flow Control", "Rx & Tx Enabled"))),
      accepts(
          "flow control restore Auto Negotiation",
          [] { return op("win-flow-control").restore("Auto Negotiation", kGuid); },
          ps(goldenPropertyWrite(kGuid, "Flow Control", "Auto Negotiation"))),
      refuses(
          "flow control restore Rx&Tx",
          [] { return op("win-flow-control").restore("Rx&Tx", kGuid); },
          "Invalid adapter restore value for win-flow-control."),
      accepts(
          "receive buffers detect", [] { return op("win-receive-buffers").detect(); },
          ps(goldenPropertyDetect(kFirstActiveAdapter, "Receive Buffers"))),
      accepts(
          "receive buffers apply", [] { return op("win-receive-buffers").apply(kGuid); },
          ps(goldenPropertyWrite(kGuid, "Receive Buffers", "256"))),
      accepts(
          "receive buffers restore any safe text",
          [] { return op("win-receive-buffers").restore("Max (2)/a+b-c_d.e &", kGuid); },
          ps(goldenPropertyWrite(kGuid, "Receive Buffers", "Max (2)/a+b-c_d.e &"))),
      accepts(
          "receive buffers restore 64 characters",
          [] { return op("win-receive-buffers").restore(std::string(64, '9'), kGuid); },
          ps(goldenPropertyWrite(kGuid, "Receive Buffers", std::string(64, '9')))),
      refuses(
          "receive buffers restore 65 characters",
          [] { return op("win-receive-buffers").restore(std::string(65, '9'), kGuid); },
          "Invalid adapter restore value for win-receive-buffers."),
      refuses(
          "receive buffers restore with a quote",
          [] { return op("win-receive-buffers").restore("512';Stop-Computer;'", kGuid); },
          "Invalid adapter restore value for win-receive-buffers."),
      refuses(
          "receive buffers restore with a semicolon",
          [] { return op("win-receive-buffers").restore("512;1", kGuid); },
          "Invalid adapter restore value for win-receive-buffers."),
      refuses(
          "receive buffers restore with a dollar",
          [] { return op("win-receive-buffers").restore("$env:x", kGuid); },
          "Invalid adapter restore value for win-receive-buffers."),
      refuses(
          "receive buffers restore empty",
          [] { return op("win-receive-buffers").restore("", kGuid); },
          "Invalid adapter restore value for win-receive-buffers."),
      accepts(
          "send offload detect", [] { return op("win-lso").detect(); },
          ps(goldenPropertyDetect(kFirstActiveAdapter, "Large Send Offload V2 (IPv4)"))),
      accepts(
          "send offload apply", [] { return op("win-lso").apply(kGuid); },
          ps(goldenPropertyWrite(kGuid, "Large Send Offload V2 (IPv4)", "Enabled"))),
      accepts(
          "send offload restore", [] { return op("win-lso").restore("Disabled", kGuid); },
          ps(goldenPropertyWrite(kGuid, "Large Send Offload V2 (IPv4)", "Disabled"))),
      accepts(
          "energy-efficient ethernet detect", [] { return op("win-eee").detect(); },
          ps(goldenPropertyDetect(kFirstActiveAdapter, "Energy-Efficient Ethernet"))),
      accepts(
          "energy-efficient ethernet apply", [] { return op("win-eee").apply(kGuid); },
          ps(goldenPropertyWrite(kGuid, "Energy-Efficient Ethernet", "Disabled"))),
      accepts(
          "energy-efficient ethernet restore",
          [] { return op("win-eee").restore("Enabled", kGuid); },
          ps(goldenPropertyWrite(kGuid, "Energy-Efficient Ethernet", "Enabled"))),
      refuses(
          "energy-efficient ethernet restore without target",
          [] { return op("win-eee").restore("Enabled"); }, kTargetRefusal),
      // win-nic-power-off
      accepts(
          "adapter power detect", [] { return op("win-nic-power-off").detect(); },
          ps(goldenPowerFlagDetect(kFirstActiveAdapter))),
      accepts(
          "adapter power detect target", [] { return op("win-nic-power-off").detect(kGuid); },
          ps(goldenPowerFlagDetect(goldenTargetAdapter(kGuid)))),
      accepts(
          "adapter power apply", [] { return op("win-nic-power-off").apply(kGuid); },
          ps(goldenPowerFlagWrite(kGuid, "Disabled"))),
      accepts(
          "adapter power restore",
          [] { return op("win-nic-power-off").restore("Enabled", kBareGuid); },
          ps(goldenPowerFlagWrite(kBareGuid, "Enabled"))),
      refuses(
          "adapter power restore lower case",
          [] { return op("win-nic-power-off").restore("enabled", kGuid); },
          "Invalid restore value for win-nic-power-off."),
      refuses(
          "adapter power apply with a half GUID",
          [] { return op("win-nic-power-off").apply("{11111111-2222}"); }, kTargetRefusal),
  };
  // Appends copies, because more is const, and keeps the rows in reading order.
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

// Goes through the table and takes one of two paths per row. Accepted rows compare program and
// arguments as exact text, so even a changed blank fails; refused rows must throw
// InvalidRestoreValue with the exact message. Nothing is run on the system, as only the command
// descriptions are built. When a script is changed on purpose, its golden text has to change with
// it.
TEST(WindowsCommandGoldenTest, EveryCommandIsExactlyTheGoldenText) {
  for (const auto& row : goldenRows()) {
    // Adds the row name to any failure below, since the assertions share the same source lines for
    // the whole table.
    SCOPED_TRACE(row.name);
    if (row.refusal.empty()) {
      const WindowsProcessSpec built = row.build();
      // The EXPECT forms do not stop the test, so one run can report several differing rows.
      EXPECT_EQ(built.executable, row.expected.executable);
      EXPECT_EQ(built.arguments, row.expected.arguments);
    } else {
      try {
        row.build();
        // Reached only if build returned normally, which means that a value meant to be refused
        // was turned into a command.
        ADD_FAILURE() << "built a command from a refused value";
      } catch (const InvalidRestoreValue& refused) {
        // Only InvalidRestoreValue counts as a refusal. Another exception, such as the logic_error
        // from op, is not caught here and fails the test instead of passing as the expected
        // result.
        EXPECT_EQ(std::string(refused.what()), row.refusal);
      }
    }
  }
}

// Fixes the contents and the order of the catalogue, then the lookups by id. Adding, removing or
// moving a setting means updating the list here as well.
TEST(OptimizerCatalogTest, HoldsTheFifteenSettingsInOrderAndLooksThemUp) {
  std::vector<std::string> ids;
  for (const auto& entry : optimizerCatalog()) ids.push_back(entry.id);
  // Compares whole vectors, so a missing, extra, repeated or misplaced id is noticed.
  EXPECT_EQ(ids,
            (std::vector<std::string>{
                "win-game-mode", "win-delivery-opt", "win-registry-nagle", "win-metered",
                "win-tcp-autotuning", "win-rss", "win-congestion-control", "win-loopback-large-mtu",
                "win-power-plan-wireless", "win-interrupt-moderation", "win-flow-control",
                "win-receive-buffers", "win-lso", "win-eee", "win-nic-power-off"}));
  // An unknown id gives a null pointer and no exception, so callers have to check the result
  // before using it.
  EXPECT_EQ(optimizerOperationById("win-unknown"), nullptr);
  // ASSERT stops the test at this point, because the next lines dereference the pointer.
  ASSERT_NE(optimizerOperationById("win-congestion-control"), nullptr);
  EXPECT_EQ(optimizerOperationById("win-congestion-control")->recommendedValue, "BBR2");
  EXPECT_EQ(optimizerOperationById("win-congestion-control")->windowsDefault, "CUBIC");
  // The recommended value is optional, and this entry shows that a catalogue setting may go
  // without one.
  EXPECT_FALSE(optimizerOperationById("win-metered")->recommendedValue.has_value());
  EXPECT_EQ(windowsLocalOperation("win-unknown"), nullptr);
  // Only the two registry settings can put back a value that did not exist.
  for (const auto& entry : optimizerCatalog()) {
    // The catalogue may hold settings without a local operation; those give null and are skipped,
    // as there is no flag to ask for.
    const auto* local = windowsLocalOperation(entry.id);
    if (local == nullptr) continue;
    // The flag is a matter of its own, apart from what restore accepts: win-registry-nagle takes
    // MISSING in the table above and is still expected to answer false here. The id is added to
    // the message because the loop uses one assertion for the different settings.
    EXPECT_EQ(local->restoresMissingValue(),
              entry.id == "win-game-mode" || entry.id == "win-delivery-opt")
        << entry.id;
  }
}

}  // namespace
}  // namespace lanternwick
