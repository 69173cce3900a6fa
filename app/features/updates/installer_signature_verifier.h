#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace lanternwick {

// What a signature check found: trusted, or why not.
struct InstallerSignatureCheck {
  bool trusted = false;
  std::string reason;
};

// Checks a downloaded installer's code signature before it is handed to the system. A manifest
// saying "signed" is never enough: the file itself must carry a valid signature of the expected
// publisher. Blocking; called off the UI thread.
class InstallerSignatureVerifier {
 public:
  virtual ~InstallerSignatureVerifier() = default;
  virtual InstallerSignatureCheck verify(const std::filesystem::path& file) const = 0;
};

// Windows: Authenticode through WinVerifyTrust (looked up at run time), then the signer's name
// compared with `expectedPublisher`. Other systems run no Windows installers and carry no
// Authenticode: none.
std::shared_ptr<const InstallerSignatureVerifier> platformInstallerSignatureVerifier(
    std::string expectedPublisher);

}  // namespace lanternwick
