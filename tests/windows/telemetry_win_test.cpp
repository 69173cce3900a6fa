// The telemetry redactor on Windows: the user's own names come from the wide environment, so a
// name outside the ANSI code page is still found in the UTF-8 texts being redacted.
#include "app/features/telemetry/telemetry_redactor.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace lanternwick {
namespace {

// Sets a variable of this process's wide environment for the life of the object.
class ScopedWideVariable {
 public:
  ScopedWideVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    _wputenv_s(name_, value);
  }
  ~ScopedWideVariable() { _wputenv_s(name_, L""); }

 private:
  const wchar_t* name_;
};

TEST(TelemetryRedactorWin, UserNamesOutsideAsciiAreRedacted) {
  const struct {
    const wchar_t* user;
    const char* utf8;
  } rows[] = {
      {L"J\u00f6rg \u00dcnal", "Jörg Ünal"},
      {L"\u0414\u043c\u0438\u0442\u0440\u0438\u0439", "Дмитрий"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.utf8);
    const std::wstring profile = std::wstring(L"C:\\Users\\") + row.user;
    const ScopedWideVariable user(L"USERNAME", row.user);
    const ScopedWideVariable home(L"USERPROFILE", profile.c_str());
    const auto redactor = TelemetryRedactor::forThisMachine();
    EXPECT_EQ(redactor.redact(std::string("crash in C:\\Users\\") + row.utf8 + "\\AppData"),
              "crash in [redacted-local]\\AppData");
    EXPECT_EQ(redactor.redact(std::string("signed in as ") + row.utf8),
              "signed in as [redacted-local]");
  }
}

}  // namespace
}  // namespace lanternwick
