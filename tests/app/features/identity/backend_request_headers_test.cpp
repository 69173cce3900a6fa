/*
 * Checks which headers a backend request carries and how a base address loses its trailing slash.
 * Whole header lists are compared, so their order counts as well as their content: identity first,
 * then the application key, then the content type.
 */
#include "app/features/identity/backend_request_headers.h"

#include "lanternwick/build_settings.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

const DesktopBillingIdentity kIdentity("3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b",
                                       std::string(43, 'k'));

TEST(BackendRequestHeaders, IdentityKeyAndContentTypeGoInTheirFixedOrder) {
  const auto headers = backend_request::identityAndKeyHeaders(kIdentity, "abc123", true);
  const HttpHeaders expected = {
      {"authorization", QByteArray::fromStdString("Bearer " + kIdentity.token())},
      {"x-lanternwick-installation-id", QByteArray::fromStdString(kIdentity.installationId())},
      {"x-lanternwick-app-key", "abc123"},
      {"content-type", "application/json"},
  };
  EXPECT_EQ(headers, expected);
  // With the last argument false only the content type goes, which leaves three headers.
  EXPECT_EQ(backend_request::identityAndKeyHeaders(kIdentity, "abc123", false).size(), 3u);
  // The identity headers alone must equal the start of the full list.
  EXPECT_EQ(backend_request::identityHeaders(kIdentity),
            HttpHeaders(expected.begin(), expected.begin() + 2));
}

TEST(BackendRequestHeaders, TheApplicationKeyIsTheBuildSetting) {
  EXPECT_EQ(backend_request::buildAppKey(), build_settings::kAppKey);
}

TEST(BackendRequestHeaders, OneTrailingSlashIsCutOnce) {
  EXPECT_EQ(backend_request::withoutTrailingSlash("https://api.example"), "https://api.example");
  EXPECT_EQ(backend_request::withoutTrailingSlash("https://api.example/"), "https://api.example");
  // A single slash is cut, not the whole run, so two slashes leave one.
  EXPECT_EQ(backend_request::withoutTrailingSlash("https://api.example//"), "https://api.example/");
  EXPECT_EQ(backend_request::withoutTrailingSlash(""), "");
}

}  // namespace
}  // namespace lanternwick
