/*
 * Asks Windows whether a file's Authenticode signature verifies, then compares the signer's
 * display name with the publisher given at construction. The system functions are found at run
 * time through library handles that free themselves, and a missing function ends the check with a
 * refusal. One verify call opens a trust state, reads the signer out of it, closes it again and
 * only then judges the outcome. The verifier keeps nothing but the publisher name between calls.
 */
#include "app/features/updates/installer_signature_verifier.h"
#include "win32/utf16.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <cstdio>
#include <string>

namespace lanternwick {
namespace {

// Looked up at run time, so the program starts on systems where a library is missing and the
// check then fails closed.
using WinVerifyTrustCall = LONG(WINAPI*)(HWND, GUID*, LPVOID);
using ProvDataCall = CRYPT_PROVIDER_DATA*(WINAPI*)(HANDLE);
using ProvSignerCall = CRYPT_PROVIDER_SGNR*(WINAPI*)(CRYPT_PROVIDER_DATA*, DWORD, WINBOOL, DWORD);
using ProvCertCall = CRYPT_PROVIDER_CERT*(WINAPI*)(CRYPT_PROVIDER_SGNR*, DWORD);
using CertNameCall = DWORD(WINAPI*)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD);

// Frees a system library when the check ends.
class SystemLibrary {
 public:
  // The System32 flag keeps the loader from picking up a DLL of the same name from the program's
  // folder or the current directory.
  explicit SystemLibrary(const wchar_t* name)
      : module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  ~SystemLibrary() {
    if (module_) FreeLibrary(module_);
  }
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  template <typename Call>
  Call find(const char* name) const {
    // A library that failed to load yields null here, as does a missing export, so the caller
    // needs just one test per function.
    if (!module_) return nullptr;
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

class AuthenticodeVerifier final : public InstallerSignatureVerifier {
 public:
  explicit AuthenticodeVerifier(std::string publisher) : publisher_(std::move(publisher)) {}

  InstallerSignatureCheck verify(const std::filesystem::path& file) const override {
    const SystemLibrary wintrust(L"wintrust.dll");
    const SystemLibrary crypt32(L"crypt32.dll");
    const auto verifyTrust = wintrust.find<WinVerifyTrustCall>("WinVerifyTrust");
    const auto provData = wintrust.find<ProvDataCall>("WTHelperProvDataFromStateData");
    const auto provSigner = wintrust.find<ProvSignerCall>("WTHelperGetProvSignerFromChain");
    const auto provCert = wintrust.find<ProvCertCall>("WTHelperGetProvCertFromChain");
    const auto certName = crypt32.find<CertNameCall>("CertGetNameStringW");
    if (!verifyTrust || !provData || !provSigner || !provCert || !certName)
      return {false, "the system's signature check is not available"};

    // info borrows this string's buffer, so path must outlive both verifyTrust calls.
    const std::wstring path = file.wstring();
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof(info);
    info.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    // VERIFY leaves provider state behind in hWVTStateData; the signer is read from it, and the
    // CLOSE call below must release it whatever the status.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    std::wstring signer;
    if (status == ERROR_SUCCESS) {
      // The provider, signer and certificate pointers belong to the state, so the name is copied
      // into signer before the state is closed.
      CRYPT_PROVIDER_DATA* provider = provData(data.hWVTStateData);
      CRYPT_PROVIDER_SGNR* signerData = provider ? provSigner(provider, 0, FALSE, 0) : nullptr;
      CRYPT_PROVIDER_CERT* cert = signerData ? provCert(signerData, 0) : nullptr;
      if (cert && cert->pCert) {
        wchar_t name[512] = {};
        const DWORD length = certName(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                                      static_cast<DWORD>(sizeof(name) / sizeof(name[0])));
        // The returned length counts the terminating null: 10 for a nine-letter name, and 1 when
        // no name was found, which leaves signer empty.
        if (length > 1) signer.assign(name, length - 1);
      }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status != ERROR_SUCCESS) {
      char code[16];
      // LONG is signed, so a status of -2146762496 is printed as 0x800B0100; those ten characters
      // and the terminator fit the buffer.
      std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(status));
      return {false, std::string("the signature did not verify (") + code + ")"};
    }
    const std::string name = win32::wideToUtf8(signer);
    // The match is exact, case and spacing included.
    if (name != publisher_) return {false, "signed by \"" + name + "\", not by " + publisher_};
    return {true, {}};
  }

 private:
  std::string publisher_;
};

}  // namespace

std::shared_ptr<const InstallerSignatureVerifier> platformInstallerSignatureVerifier(
    std::string expectedPublisher) {
  return std::make_shared<AuthenticodeVerifier>(std::move(expectedPublisher));
}

}  // namespace lanternwick
