// The Win32 support library: text conversion and handle ownership.
#include "win32/unique_handle.h"
#include "win32/utf16.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

namespace lanternwick::win32 {
namespace {

// The call fails for a closed handle. Windows may give a closed handle's value to a new object, so
// ask before another handle is created.
bool isOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != FALSE;
}

TEST(UniqueHandle, ClosesWhatItOwnsOnceAndGivesUpWhatItReleases) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    UniqueHandle owner(raw);
    EXPECT_TRUE(owner.valid());
    // Ownership passes to the inner object, so the end of the scope must close the handle through
    // it alone.
    UniqueHandle moved(std::move(owner));
    EXPECT_FALSE(owner.valid());  // NOLINT: the moved-from owner is empty
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  HANDLE kept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    UniqueHandle owner(kept);
    EXPECT_EQ(owner.release(), kept);
  }
  EXPECT_TRUE(isOpen(kept));
  UniqueHandle later;
  later.reset(kept);
  // Created while the first event is still open, so the two values differ and the check for a
  // closed handle below can't find the new event instead.
  HANDLE next = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  later.reset(next);  // the first is closed as the second is taken
  EXPECT_FALSE(isOpen(kept));
  EXPECT_TRUE(isOpen(next));
}

// Win32 calls report failure with either value: CreateEventW returns null, CreateFileW
// INVALID_HANDLE_VALUE.
TEST(UniqueHandle, EitherNoHandleValueIsEmpty) {
  EXPECT_FALSE(UniqueHandle().valid());
  EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE).valid());
  EXPECT_FALSE(static_cast<bool>(UniqueHandle(nullptr)));
}

TEST(Utf16, StrictAndReplacingConversions) {
  EXPECT_EQ(utf8ToWide("caf\xC3\xA9"), L"caf\u00e9");
  // The strict conversion gives an empty string for bad input, the same result as for empty input.
  EXPECT_EQ(utf8ToWide("bad\xFF"), L"");
  EXPECT_EQ(utf8ToWide("\xED\xA0\x80"), L"") << "an encoded surrogate";
  EXPECT_EQ(utf8ToWideReplacing("bad\xFF"), L"bad\ufffd");
  EXPECT_EQ(utf8ToWideReplacing("\xF0\x9F\x98\x80").size(), 2u) << "one surrogate pair";
  EXPECT_EQ(wideToUtf8(L"C:\\Games\\caf\u00e9.exe"), "C:\\Games\\caf\xC3\xA9.exe");
  const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  // The literal is split because a "b" right after \xBD would be read as another hex digit.
  EXPECT_EQ(wideToUtf8(unpaired),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8ToWide(""), L"");
  EXPECT_EQ(wideToUtf8(L""), "");
  // "Привет" as a Russian console writes it (code page 866).
  EXPECT_EQ(codePageToWide("\x8F\xE0\xA8\xA2\xA5\xE2", 866),
            L"\u041f\u0440\u0438\u0432\u0435\u0442");
}

}  // namespace
}  // namespace lanternwick::win32
