// The installer signature check through the system's WinVerifyTrust: files that carry no valid
// Authenticode signature of the publisher are never trusted.
#include "app/features/updates/installer_signature_verifier.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

namespace fs = std::filesystem;

fs::path updatesTestFolder() {
  const fs::path folder =
      fs::temp_directory_path() / ("lanternwick-sig-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  return folder;
}

TEST(InstallerSignature, FilesWithoutThePublishersSignatureAreRefused) {
  const fs::path folder = updatesTestFolder();
  // A minimal "MZ" file, a text file and an empty one carry no signature.
  struct Case {
    const char* name;
    std::string bytes;
    bool create;
  };
  const std::vector<Case> cases = {
      {"Setup.exe", std::string("MZ") + std::string(510, '\0'), true},
      {"notes.txt", "just text", true},
      {"empty.exe", "", true},
      {"missing.exe", "", false},
  };
  const auto verifier = platformInstallerSignatureVerifier("Lanternwick");
  ASSERT_NE(verifier, nullptr);
  for (const Case& c : cases) {
    const fs::path file = folder / c.name;
    if (c.create) std::ofstream(file, std::ios::binary) << c.bytes;
    const InstallerSignatureCheck check = verifier->verify(file);
    EXPECT_FALSE(check.trusted) << c.name;
    EXPECT_FALSE(check.reason.empty()) << c.name;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace lanternwick
