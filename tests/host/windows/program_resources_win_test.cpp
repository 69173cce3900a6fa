// The main program's Windows resources (manifest, program icon, version block), linked into this
// test program and read back the way Windows reads them. Qt-free; runs under Wine (or Windows).
#include "lanternwick/build_settings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {
namespace {

// The view points straight into the program's mapped image, so nothing is copied or freed and it
// stays valid while the module is loaded. A missing resource gives an empty view, which callers
// test first.
std::string_view resourceBytes(LPCWSTR name, LPCWSTR type) {
  HRSRC found = ::FindResourceW(nullptr, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (data == nullptr) return {};
  return {static_cast<const char*>(data), ::SizeofResource(nullptr, found)};
}

std::wstring modulePath() {
  std::wstring path(MAX_PATH, L'\0');
  // The call returns the length without the terminator, so the resize trims the buffer to the path
  // itself. On failure it returns 0 and the path becomes empty.
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Each char becomes one wchar_t with no decoding, so the result is right for ASCII text only.
std::wstring widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

constexpr WORD kProgramIcon = 101;

TEST(ProgramManifest, RunsAsInvokerPerMonitorAwareOnWindows10) {
  const std::string_view manifest = resourceBytes(CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
  ASSERT_FALSE(manifest.empty()) << "the manifest the loader reads at start";
  // These are compared as bytes, not as XML: another attribute order or an extra space fails here
  // even where the meaning is the same.
  for (const std::string_view expected :
       {R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
        ">PerMonitorV2</dpiAwareness>",
        R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"}) {
    EXPECT_NE(manifest.find(expected), std::string_view::npos) << expected;
  }

  // A manifest the loader cannot parse stops the program from starting at all.
  const std::wstring path = modulePath();
  ACTCTXW request{};
  request.cbSize = sizeof(request);
  // The flags say which optional members are filled in; without them hModule and lpResourceName
  // would be ignored.
  request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = path.c_str();
  request.hModule = ::GetModuleHandleW(nullptr);
  request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
  HANDLE context = ::CreateActCtxW(&request);
  // Failure is INVALID_HANDLE_VALUE here, not null, so a null check would miss it.
  ASSERT_NE(context, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
  wchar_t setting[32] = {};
  SIZE_T written = 0;
  // The buffer size counts wide characters, not bytes. This is an EXPECT so that a failure still
  // reaches the release below, and the zeroed buffer keeps the comparison defined.
  EXPECT_TRUE(::QueryActCtxSettingsW(0, context,
                                     L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                     L"dpiAwareness", setting, std::size(setting), &written));
  EXPECT_EQ(std::wstring(setting), L"PerMonitorV2");
  ::ReleaseActCtx(context);
}

// The icon group's layout (GRPICONDIR with its entries), as the resource compiler writes it.
#pragma pack(push, 2)
struct IconGroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
// Packed to 2, an entry is 14 bytes. Default alignment would pad it to 16 because of the DWORD,
// and the second entry would be read two bytes late.
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colourCount;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  // The size of the image's own RT_ICON resource, which is found by `id`.
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(ProgramIcon, Group101Holds32BitImagesFrom16To256Pixels) {
  const std::string_view group = resourceBytes(MAKEINTRESOURCEW(kProgramIcon), RT_GROUP_ICON);
  ASSERT_GE(group.size(), sizeof(IconGroupHeader));
  const auto* header = reinterpret_cast<const IconGroupHeader*>(group.data());
  EXPECT_EQ(header->type, 1) << "an icon, not a cursor";
  // The size must match exactly before the entries are read: six images take 6 + 6 * 14 = 90
  // bytes.
  ASSERT_EQ(group.size(), sizeof(IconGroupHeader) + header->count * sizeof(IconGroupEntry));
  const auto* entries = reinterpret_cast<const IconGroupEntry*>(header + 1);
  std::set<int> sizes;
  for (WORD i = 0; i < header->count; ++i) {
    const IconGroupEntry& entry = entries[i];
    // A BYTE cannot hold 256, so the format writes that size as 0.
    const int size = entry.width == 0 ? 256 : entry.width;
    EXPECT_EQ(entry.height == 0 ? 256 : entry.height, size);
    EXPECT_EQ(entry.bitCount, 32) << size << " pixels";
    EXPECT_EQ(resourceBytes(MAKEINTRESOURCEW(entry.id), RT_ICON).size(), entry.bytes)
        << "the image of " << size << " pixels is there whole";
    sizes.insert(size);
  }
  // The set drops duplicates: a missing or an additional size fails, a second image of the same
  // size does not.
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64, 128, 256}));

  // What the window class and the tray ask for: each size loads as an icon of that size.
  for (const int size : {16, 32, 48, 256}) {
    // Loaded without LR_SHARED, the icon belongs to the test and is destroyed at the end of each
    // round.
    HANDLE icon = ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIcon),
                               IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr) << size << " pixels, error " << ::GetLastError();
    ICONINFO info{};
    // GetIconInfo creates both bitmaps anew for the caller, so they are deleted separately from
    // the icon.
    ASSERT_TRUE(::GetIconInfo(static_cast<HICON>(icon), &info));
    BITMAP colour{};
    ASSERT_NE(info.hbmColor, nullptr) << "a colour image, not a mask only";
    ASSERT_TRUE(::GetObjectW(info.hbmColor, sizeof(colour), &colour));
    EXPECT_EQ(colour.bmWidth, size);
    EXPECT_EQ(colour.bmHeight, size);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ::DestroyIcon(static_cast<HICON>(icon));
  }
}

TEST(ProgramVersion, FollowsTheProjectVersionAndBuildNumber) {
  const std::wstring path = modulePath();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "error " << ::GetLastError();
  // VerQueryValueW hands out pointers into this block, so it has to outlive every value read
  // below.
  std::vector<BYTE> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  // "0.2.15" and "34" become 0.2.15.34 in the numeric fields.
  const std::string version = build_settings::kVersion;
  const std::string number = build_settings::kBuildNumber;
  const std::string numeric = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numeric, version + "." + number);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 2 * sizeof(WORD));
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0409) << "U.S. English";
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 1200) << "UTF-16";

  const std::string text = version + "+" + number;
  const struct {
    const wchar_t* key;
    std::string expected;
  } strings[] = {{L"CompanyName", "Lanternwick"},
                 {L"ProductName", "Lanternwick"},
                 {L"InternalName", "Lanternwick"},
                 {L"FileDescription", "Lanternwick"},
                 {L"OriginalFilename", "Lanternwick.exe"},
                 {L"FileVersion", text},
                 {L"ProductVersion", text}};
  for (const auto& entry : strings) {
    // The table's name is the translation pair checked above in hex: 0x0409 gives "0409" and 1200,
    // which is 0x04B0, gives "04b0".
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + entry.key;
    value = nullptr;
    length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), query.c_str(), &value, &length)) << query;
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), widen(entry.expected)) << query;
  }
}

}  // namespace
}  // namespace lanternwick
