#include "app/platform/command_target.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

TEST(CommandTarget, AcceptsIpv4LiteralsAndStrictHostNames) {
  for (const char* ok : {"1.1.1.1", "192.168.1.254", "example.com", "my-router.lan", "localhost",
                         "a1.b2.c3", "xn--bcher-kva.example"}) {
    EXPECT_TRUE(isValidCommandTarget(ok)) << ok;
  }
}

TEST(CommandTarget, RefusesAnythingThatCouldBeReadAsAnOptionOrMore) {
  for (const char* bad : {"", "-n", "-t", "/all", "1.1.1.1 -t", "1.1.1.1;calc", "a&b", "host|x",
                          "\"quoted\"", "256.1.1.1", "host..name", ".host", "host.", "-host.com",
                          "host-.com", "exa mple.com", "\xC3\xA9xample.com", "1.1.1.1\n"}) {
    EXPECT_FALSE(isValidCommandTarget(bad)) << bad;
  }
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
