/*
 * Creates or opens one folder level, then judges it by what the open handle reports. prepareLevel
 * builds the access rules and the folder, check reads its attributes, owner and access list, and
 * folderSecurityRefusal compares these with the accounts TrustedAccounts collects. An empty string
 * means accepted at each of these steps; other text is the reason for the refusal. A folder that
 * already existed takes the same path as a new one.
 */
#include "helper_service/state_directory.h"

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <vector>

namespace lanternwick {
namespace {

// Full control for SYSTEM and the Administrators, inherited by everything inside; nothing
// inherited from ProgramData, where every user may create files.
const wchar_t kFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Rights that let an account change the folder, what is in it, or who may.
constexpr ACCESS_MASK kChangingRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES |
    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// SYSTEM, the Administrators and the account this program runs as (SYSTEM for the service; the
// elevated administrator for a console run).
class TrustedAccounts {
 public:
  // An account whose lookup fails is left out, so a failure can only lead to more refusals, not
  // fewer.
  TrustedAccounts() {
    add(WinLocalSystemSid);
    add(WinBuiltinAdministratorsSid);
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      DWORD size = 0;
      // With no buffer this call fails but leaves the needed byte count in size; if that stays 0
      // the account is skipped.
      GetTokenInformation(token, TokenUser, nullptr, 0, &size);
      std::vector<BYTE> buffer(size);
      if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        const auto* sid = static_cast<const BYTE*>(user->User.Sid);
        // User.Sid points into buffer, which ends with this block, so the SID's bytes are copied.
        sids_.emplace_back(sid, sid + GetLengthSid(user->User.Sid));
      }
      CloseHandle(token);
    }
  }
  bool contains(PSID sid) const {
    for (const auto& s : sids_) {
      if (EqualSid(sid, const_cast<BYTE*>(s.data()))) return true;
    }
    return false;
  }

 private:
  void add(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
      sid.resize(size);
      sids_.push_back(std::move(sid));
    }
  }
  std::vector<std::vector<BYTE>> sids_;
};

std::string check(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder, &info)) return "its attributes cannot be read";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "is a link or junction";
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return "is not a folder";
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return "its permissions cannot be read";
  }
  // owner and dacl point into sd, so it is freed only after they have been judged.
  std::string refusal = folderSecurityRefusal(owner, dacl);
  LocalFree(sd);
  return refusal;
}

}  // namespace

StateDirectory StateDirectory::forThisMachine() {
  std::filesystem::path root = L"C:\\ProgramData";
  PWSTR folder = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder)) && folder) {
    root = folder;
  }
  // Runs after a failed lookup too; root already holds its own copy of the text.
  if (folder) CoTaskMemFree(folder);
  return StateDirectory(root);
}

std::string StateDirectory::prepareLevel(const std::filesystem::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFolderSddl, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return "its permissions cannot be built (" + std::to_string(GetLastError()) + ")";
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
  const BOOL created = CreateDirectoryW(folder.c_str(), &sa);
  // Read before LocalFree, which may change the last error.
  const DWORD createError = created ? ERROR_SUCCESS : GetLastError();
  LocalFree(descriptor);
  // The descriptor applies only to a folder made here; an existing one keeps its own rules and
  // must pass check.
  if (!created && createError != ERROR_ALREADY_EXISTS) {
    return "cannot be created (" + std::to_string(createError) + ")";
  }
  // Opened as itself: a junction or link in its place is seen, not followed. Asked by name too,
  // since not every file system reports it through such a handle.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return "is a link or junction";
  }
  // Backup semantics are what lets CreateFileW open a folder, and READ_CONTROL lets check read its
  // owner and access list.
  HANDLE h =
      CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "cannot be opened (" + std::to_string(GetLastError()) + ")";
  const std::string refusal = check(h);
  CloseHandle(h);
  return refusal;
}

const wchar_t* stateFolderSddl() {
  return kFolderSddl;
}

std::string folderSecurityRefusal(void* ownerSid, void* accessList) {
  const auto owner = static_cast<PSID>(ownerSid);
  const auto dacl = static_cast<PACL>(accessList);
  const TrustedAccounts trusted;
  if (!owner || !IsValidSid(owner) || !trusted.contains(owner)) return "belongs to another account";
  // A null list grants everyone full access, whereas an empty one grants nothing and passes the
  // loop below.
  if (!dacl) return "has no access list, so every account can change it";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return "its access list cannot be read";
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Denials only take rights away, so they cannot make the folder changeable by others.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
      return "has an access rule of an unexpected kind";
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inline from SidStart. An entry granting FILE_GENERIC_READ (0x120089)
    // shares no bit with kChangingRights and passes for whichever account; one that adds
    // FILE_WRITE_DATA (0x2) needs an account on the list.
    if ((allowed->Mask & kChangingRights) && !trusted.contains(&allowed->SidStart)) {
      return "accounts other than SYSTEM and the Administrators can change it";
    }
  }
  return {};
}

}  // namespace lanternwick
