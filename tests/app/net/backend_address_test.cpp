#include "app/net/backend_address.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

// The backend gets the installation's bearer token: a release build sends it over https only.
TEST(BackendAddress, HttpsAlwaysAndLoopbackHttpOnlyInDevelopmentBuilds) {
  const struct {
    const char* address;
    bool developmentOk;
    bool releaseOk;
  } cases[] = {
      {"https://api.example.com", true, true},
      {"https://api.example.com/base", true, true},
      {"http://127.0.0.1:8788", true, false},
      {"http://localhost:8788", true, false},
      {"http://[::1]:8788", true, false},
      {"http://api.example.com", false, false},
      {"http://127.0.0.1.example.com", false, false},
      {"http://10.0.0.5:8788", false, false},
      {"ftp://api.example.com", false, false},
      {"https://user:secret@api.example.com", false, false},
      {"", false, false},
      {"not an address", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!usableBackendBaseUrl(c.address, true).empty(), c.developmentOk) << c.address;
    EXPECT_EQ(!usableBackendBaseUrl(c.address, false).empty(), c.releaseOk) << c.address;
  }
  EXPECT_EQ(usableBackendBaseUrl("https://api.example.com/", false), "https://api.example.com/");
}

}  // namespace
}  // namespace lanternwick
