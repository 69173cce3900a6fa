/*
 * Checks which strings are accepted as the target of a network command. isValidCommandTarget takes
 * IPv4 literals and host names, isIpv6CommandTarget takes IPv6 literals, and
 * requireValidCommandTarget throws CommandTargetRejected instead of returning false. Most tests
 * are tables of good and bad inputs; one repeats the check under a Latin-1 locale, which
 * Latin1Locale sets up and restores.
 */
#include "app/platform/command_target.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace lanternwick {
namespace {

TEST(CommandTarget, AcceptsIpv4LiteralsAndStrictHostNames) {
  for (const char* ok : {"1.1.1.1", "192.168.1.254", "example.com", "my-router.lan", "localhost",
                         "a1.b2.c3", "xn--bcher-kva.example"}) {
    EXPECT_TRUE(isValidCommandTarget(ok)) << ok;
  }
}

TEST(CommandTarget, RefusesAnythingThatCouldBeReadAsAnOptionOrMore) {
  // A leading hyphen or slash could be taken for an option, and a space, line break or shell sign
  // could add something to the command. Dots and hyphens are refused at the edges of a label, so
  // "host..name" fails on its empty label.
  for (const char* bad : {"", "-n", "-t", "/all", "1.1.1.1 -t", "1.1.1.1;calc", "a&b", "host|x",
                          "\"quoted\"", "256.1.1.1", "host..name", ".host", "host.", "-host.com",
                          "host-.com", "exa mple.com", "\xC3\xA9xample.com", "1.1.1.1\n"}) {
    EXPECT_FALSE(isValidCommandTarget(bad)) << bad;
  }
}

TEST(CommandTarget, RefusesAddressFormsThatToolsReadDifferently) {
  for (const char* bad : {"017.0.0.1", "1.1.1.01", "00.1.1.1", "0x7f000001", "0X7F000001", "0x7f.1",
                          "0x7f.0.0.1", "0x", "2130706433"}) {
    EXPECT_FALSE(isValidCommandTarget(bad)) << bad;
  }
  // A single 0 is not a leading zero, and a 0x prefix is fine when the whole still reads as a
  // name.
  for (const char* ok : {"0.0.0.0", "10.0.0.1", "0xdead.example", "x0.example"}) {
    EXPECT_TRUE(isValidCommandTarget(ok)) << ok;
  }
}

TEST(CommandTarget, Ipv6LiteralsOnlyInTheSystemsOwnForm) {
  for (const char* ok : {"2606:4700::1", "::1", "::", "fe80::1:2", "2001:db8:0:0:0:0:0:1",
                         "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "::ffff:1.2.3.4",
                         "64:ff9b::192.0.2.33", "ABCD::ef01", "1::"}) {
    EXPECT_TRUE(isIpv6CommandTarget(ok)) << ok;
  }
  // Without "::" there must be exactly eight groups, so seven and nine both fail. In
  // "1:2:3:4:5:6:7::8" eight groups are already written, which leaves "::" nothing to stand for.
  for (const char* bad : {"",
                          ":",
                          ":::",
                          "1:::2",
                          "1::2::3",
                          "-1::2",
                          "/::1",
                          "[::1]",
                          "fe80::1%12",
                          "12345::1",
                          "1:2:3:4:5:6:7",
                          "1:2:3:4:5:6:7:8:9",
                          "1:2:3:4:5:6:7::8",
                          ":1:2:3:4:5:6:7:8",
                          "1:2:3:4:5:6:7:8:",
                          "::1 -t",
                          "::g",
                          "::1.2.3",
                          "::1.2.3.04",
                          "1.2.3.4::",
                          "1.1.1.1",
                          "example.com",
                          "::1\n"}) {
    EXPECT_FALSE(isIpv6CommandTarget(bad)) << bad;
  }
  // The general check stays IPv4 and names only.
  EXPECT_FALSE(isValidCommandTarget("2606:4700::1"));
}

// Switches LC_CTYPE to a single-byte Latin-1 locale for one test: the system's own, or one built
// with localedef into a temporary folder.
class Latin1Locale {
 public:
  Latin1Locale() {
    // A null second argument only queries the locale. The answer is copied into a string because
    // later setlocale calls may overwrite it.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    previous_ = previous != nullptr ? previous : "C";
    for (const char* name : {"en_US.ISO-8859-1", "de_DE.ISO-8859-1", "en_US.iso88591"}) {
      if (std::setlocale(LC_CTYPE, name) != nullptr) return;
    }
    const std::string folder = dir_.path().string();
    const std::string build =
        "localedef -i en_US -f ISO-8859-1 '" + folder + "/en_US.ISO-8859-1' >/dev/null 2>&1";
    // If building fails the locale stays as it was, active() reports false and the test is
    // skipped.
    if (std::system(build.c_str()) != 0) return;
    ::setenv("LOCPATH", folder.c_str(), 1);
    std::setlocale(LC_CTYPE, "en_US.ISO-8859-1");
    ::unsetenv("LOCPATH");
  }
  // The locale is process-wide, so it is put back for the tests that follow.
  ~Latin1Locale() { std::setlocale(LC_CTYPE, previous_.c_str()); }
  bool active() const {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    return current != nullptr && std::string(current).find("ISO-8859-1") != std::string::npos;
  }

 private:
  test::TempDir dir_;
  std::string previous_;
};

TEST(CommandTarget, NonAsciiLettersAreRefusedUnderASingleByteLocale) {
  const Latin1Locale latin1;
  if (!latin1.active()) GTEST_SKIP() << "no ISO-8859-1 locale available";
  // In Latin-1, 0xE9 is a letter, so a locale-dependent character test would let these names
  // through.
  for (const char* bad : {"\xE9xample.com", "caf\xE9.lan", "\xB2.1.1.1", "host.\xE9"}) {
    EXPECT_FALSE(isValidCommandTarget(bad)) << bad;
  }
  EXPECT_TRUE(isValidCommandTarget("example.com"));
}

TEST(CommandTarget, TheRefusalSaysWhatIsAccepted) {
  try {
    requireValidCommandTarget("-t");
    FAIL() << "expected a refusal";
  } catch (const CommandTargetRejected& e) {
    EXPECT_NE(std::string(e.what()).find("IPv4 address"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("\"-t\""), std::string::npos);
  }
}

}  // namespace
}  // namespace lanternwick
