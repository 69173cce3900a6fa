// The Credential Manager side of the key store, run under Wine (or Windows).
#include "app/platform/windows_credential_store_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace lanternwick {
namespace {

// The process id keeps runs at the same time from touching each other's entries.
std::wstring testTarget(const wchar_t* name) {
  return L"LanternwickTest-" + std::to_wstring(::GetCurrentProcessId()) + L"/" + name;
}

TEST(WindowsCredentialStoreTest, StoresReplacesAndRemovesAValue) {
  const std::wstring target = testTarget(L"identity");
  // Clears an entry that a run with the same process id may have left. Its result doesn't matter
  // here.
  WindowsCredentialStore::remove(target);
  EXPECT_EQ(WindowsCredentialStore::read(target), std::nullopt);

  // Any bytes, zero bytes and non-ASCII included.
  const std::string first("key\0with\xc3\xa9 bytes", 16);
  // The value was built with an explicit length of 16, so the bytes after its zero byte are part
  // of what must come back.
  WindowsCredentialStore::write(target, L"LanternwickTest", first);
  EXPECT_EQ(WindowsCredentialStore::read(target), first);

  // Exactly the largest size allowed, which must be accepted and must replace the shorter value
  // whole.
  const std::string second(WindowsCredentialStore::kMostValueBytes, 'z');
  WindowsCredentialStore::write(target, L"LanternwickTest", second);
  EXPECT_EQ(WindowsCredentialStore::read(target), second);

  EXPECT_TRUE(WindowsCredentialStore::remove(target));
  // A second removal finds nothing and reports that with false, not with an exception.
  EXPECT_FALSE(WindowsCredentialStore::remove(target));
  EXPECT_EQ(WindowsCredentialStore::read(target), std::nullopt);
}

TEST(WindowsCredentialStoreTest, KeysAreSeparate) {
  const std::wstring a = testTarget(L"a");
  const std::wstring b = testTarget(L"b");
  // Both are written before either is read, so a write that landed on the other's entry would
  // show.
  WindowsCredentialStore::write(a, L"LanternwickTest", "first");
  WindowsCredentialStore::write(b, L"LanternwickTest", "second");
  EXPECT_EQ(WindowsCredentialStore::read(a), std::optional<std::string>("first"));
  EXPECT_EQ(WindowsCredentialStore::read(b), std::optional<std::string>("second"));
  WindowsCredentialStore::remove(a);
  WindowsCredentialStore::remove(b);
}

// A value the store cannot hold is refused with a message that does not carry it, and what was
// stored before stays.
TEST(WindowsCredentialStoreTest, AnOversizedValueIsRefusedAndLosesNothing) {
  const std::wstring target = testTarget(L"big");
  WindowsCredentialStore::write(target, L"LanternwickTest", "kept");
  // One byte over the limit, the smallest size that must be refused.
  const std::string secret(WindowsCredentialStore::kMostValueBytes + 1, 's');
  try {
    WindowsCredentialStore::write(target, L"LanternwickTest", secret);
    ADD_FAILURE() << "an oversized value was accepted";
  } catch (const CredentialStoreError& error) {
    // The value is all "s", so a run of three would show that even a part of it got into the
    // message.
    EXPECT_EQ(std::string(error.what()).find("sss"), std::string::npos);
  }
  EXPECT_EQ(WindowsCredentialStore::read(target), std::optional<std::string>("kept"));
  WindowsCredentialStore::remove(target);
}

}  // namespace
}  // namespace lanternwick
