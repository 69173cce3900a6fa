// A stand-in for Windows' powershell.exe and netsh.exe in the Wine test prefix, where Wine's own
// are stubs that end with 0 and do nothing. Installed under both names (the name it runs under
// decides its part), it answers the requests Lanternwick and its helper send as Windows answers
// them, doing the work with the Win32 calls Wine does implement:
//   - the administrator check (IsInRole): the token's membership of Administrators;
//   - Start-Process ... -Verb RunAs: starts the program (the elevated relaunch, sc start);
//   - Get-Process | ... | ConvertTo-Csv: the process list from a Toolhelp snapshot;
//   - Get-CimInstance Win32_Service for LanternwickHelper: the service manager's state;
//   - New-NetQosPolicy, Remove-NetQosPolicy, Get-NetQosPolicy: a policy store of its own
//     (one name per line in C:\ProgramData\lanternwick-standin\qos-policies.txt);
//   - netsh wlan show interfaces: a PC without Wi-Fi.
// Anything else fails with exit code 1 and says so on standard error: never a silent success.
// Every request is logged to C:\ProgramData\lanternwick-standin\requests.log, which
// scripts/check-windows-install reads to tell this program's answers from the stub's.
// For tests only: it is never part of the package.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::wstring stateFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"ProgramData", buffer, MAX_PATH);
  std::wstring base = (n > 0 && n < MAX_PATH) ? std::wstring(buffer, n) : L"C:\\ProgramData";
  const std::wstring folder = base + L"\\lanternwick-standin";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

void logRequest(const std::string& kind, const std::string& detail) {
  std::ofstream log(narrow(stateFolder() + L"\\requests.log"), std::ios::app | std::ios::binary);
  log << kind << " " << detail.substr(0, 160) << "\r\n";
}

int refuse(const std::string& what, const std::string& request) {
  logRequest("unsupported", request);
  std::fprintf(stderr, "windows-standin: %s is not a request this stand-in answers: %.120s\r\n",
               what.c_str(), request.c_str());
  return 1;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The single-quoted PowerShell literal that starts at `from` (a doubled quote is one quote).
std::string quotedAt(const std::string& text, std::size_t from, std::size_t* end = nullptr) {
  std::string value;
  std::size_t i = text.find('\'', from);
  if (i == std::string::npos) return value;
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        value += '\'';
        ++i;
        continue;
      }
      break;
    }
    value += text[i];
  }
  if (end) *end = i;
  return value;
}

// ---- The QoS policy store -------------------------------------------------------------------

std::wstring policyFile() {
  return stateFolder() + L"\\qos-policies.txt";
}

std::set<std::string> loadPolicies() {
  std::set<std::string> names;
  std::ifstream in(narrow(policyFile()), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) names.insert(line);
  }
  return names;
}

void savePolicies(const std::set<std::string>& names) {
  std::ofstream out(narrow(policyFile()), std::ios::binary | std::ios::trunc);
  for (const auto& n : names) out << n << "\r\n";
}

bool isAdministrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                0, 0, 0, 0, &admins)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  FreeSid(admins);
  return member != FALSE;
}

// Runs the QoS cmdlets of one script in their order, as $ErrorActionPreference='Stop' would.
int qos(const std::string& script) {
  std::set<std::string> names = loadPolicies();
  struct Step {
    std::size_t at;
    int kind;  // 0 remove, 1 new, 2 read back by name, 3 list
  };
  std::vector<Step> steps;
  const std::pair<const char*, int> cmdlets[] = {{"Remove-NetQosPolicy -Name ", 0},
                                                 {"New-NetQosPolicy -Name ", 1},
                                                 {"(Get-NetQosPolicy -Name ", 2},
                                                 {"Get-NetQosPolicy -PolicyStore ActiveStore", 3}};
  for (const auto& [text, kind] : cmdlets) {
    for (std::size_t at = script.find(text); at != std::string::npos;
         at = script.find(text, at + 1)) {
      steps.push_back({at, kind});
    }
  }
  std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  std::string output;
  for (const Step& step : steps) {
    const std::string name = step.kind == 3 ? std::string() : quotedAt(script, step.at);
    if (step.kind == 0) {
      names.erase(name);
      logRequest("qos-remove", name);
    } else if (step.kind == 1) {
      if (!isAdministrator()) {
        std::fprintf(stderr, "New-NetQosPolicy : Access denied\r\n");
        return 1;
      }
      names.insert(name);
      logRequest("qos-set", name);
    } else if (step.kind == 2) {
      logRequest("qos-read", name);
      if (!names.count(name)) {
        savePolicies(names);
        std::fprintf(stderr,
                     "Get-NetQosPolicy : No MSFT_NetQosPolicySettingData objects found with "
                     "property 'Name' equal to '%s'.\r\n",
                     name.c_str());
        return 1;
      }
      output += name + "\r\n";
    } else {
      logRequest("qos-list", "");
      std::string json = "[";
      for (const auto& n : names) {
        if (json.size() > 1) json += ",";
        json +=
            "{\"name\":\"" + n +
            "\",\"executable\":\"\",\"dscp\":0,\"uploadBitsPerSecond\":0,"
            "\"precedence\":20,\"protocol\":0,\"network\":7,\"dstPortStart\":0,\"dstPortEnd\":0}";
      }
      output += json + "]\r\n";
    }
  }
  savePolicies(names);
  std::fwrite(output.data(), 1, output.size(), stdout);
  return 0;
}

int processList() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  std::string out = "\"ProcessName\",\"Id\"\r\n";
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    std::string name = narrow(entry.szExeFile);
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0)
      name.resize(name.size() - 4);
    out += "\"" + name + "\",\"" + std::to_string(entry.th32ProcessID) + "\"\r\n";
  }
  CloseHandle(snapshot);
  logRequest("process-list", "");
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Starts a program and, when asked, waits for its exit code.
bool start(const std::wstring& program, const std::wstring& arguments, bool wait, DWORD* code) {
  std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi)) {
    return false;
  }
  if (wait) {
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

std::wstring systemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, n) + L"\\" + name;
}

int serviceState() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return 1;
  SC_HANDLE service = OpenServiceW(manager, L"LanternwickHelper", SERVICE_QUERY_STATUS);
  const char* state = "Missing";
  if (service) {
    SERVICE_STATUS status{};
    state = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING
                ? "Running"
                : "Stopped";
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  logRequest("service-state", state);
  std::printf("%s\r\n", state);
  return 0;
}

int powershell(const std::string& script) {
  if (contains(script, "IsInRole(")) {
    // A marker file makes the next check answer "not an administrator" once, so that a test can
    // drive the elevated relaunch.
    const std::wstring notAdminOnce = stateFolder() + L"\\not-admin-once";
    const bool admin = DeleteFileW(notAdminOnce.c_str()) ? false : isAdministrator();
    logRequest("admin-check", admin ? "True" : "False");
    std::printf("%s\r\n", admin ? "True" : "False");
    return 0;
  }
  if (contains(script, "Start-Process -FilePath $sc") &&
      contains(script, "'start','LanternwickHelper'")) {
    DWORD code = 1;
    if (!start(systemProgram(L"sc.exe"), L"start LanternwickHelper", true, &code)) return 1;
    logRequest("service-start", std::to_string(code));
    std::printf("sc %lu\r\n", code);
    return static_cast<int>(code);
  }
  if (contains(script, "Start-Process -FilePath '") && contains(script, "-Verb RunAs")) {
    const std::string program = quotedAt(script, script.find("Start-Process -FilePath '"));
    const std::wstring arguments =
        contains(script, "'--elevated-relaunch'") ? L"--elevated-relaunch" : L"";
    if (!start(widen(program), arguments, false, nullptr)) {
      std::fprintf(stderr,
                   "Start-Process : This command cannot be run completely because the system "
                   "cannot find all the information required.\r\n");
      return 1;
    }
    logRequest("relaunch", program);
    std::printf("launched\r\n");
    return 0;
  }
  if (contains(script, "Get-Process | Select-Object -Property ProcessName,Id"))
    return processList();
  if (contains(script, "Win32_Service") && contains(script, "LanternwickHelper"))
    return serviceState();
  if (contains(script, "NetQosPolicy")) return qos(script);
  return refuse("powershell", script);
}

int netsh(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const auto& a : arguments) joined += (joined.empty() ? "" : " ") + a;
  if (joined == "wlan show interfaces") {
    logRequest("netsh-wlan", "");
    std::printf("There is no wireless interface on the system.\r\n");
    return 1;
  }
  return refuse("netsh", joined);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring self = argv[0];
  const auto slash = self.find_last_of(L"\\/");
  if (slash != std::wstring::npos) self.erase(0, slash + 1);
  std::transform(self.begin(), self.end(), self.begin(), ::towlower);
  if (self.rfind(L"netsh", 0) == 0) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(narrow(argv[i]));
    return netsh(arguments);
  }
  // PowerShell takes everything after -Command as the script.
  std::string script;
  bool inScript = false;
  for (int i = 1; i < argc; ++i) {
    if (inScript) {
      script += (script.empty() ? "" : " ") + narrow(argv[i]);
    } else if (_wcsicmp(argv[i], L"-Command") == 0) {
      inScript = true;
    }
  }
  if (!inScript) return refuse("powershell", "(no -Command)");
  return powershell(script);
}
