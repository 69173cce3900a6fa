// Reading the update manifest: what makes it unusable (each with its own text), and which
// installer addresses are trusted.
#include "app/features/updates/desktop_update.h"
#include "update_test_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lanternwick::test {
namespace {

struct Rejection {
  const char* name;
  std::function<void(Json&)> change;
  const char* message;
};

constexpr const char* kShape = "Desktop update manifest shape is invalid.";
constexpr const char* kNotes = "Desktop update release notes URL is invalid.";
constexpr const char* kPlatformData = "Desktop update platform data is invalid.";
constexpr const char* kOrigin = "Desktop update build URL is not on the release origin.";
constexpr const char* kChecksum = "Desktop update build checksum is not a SHA-256 digest.";
constexpr const char* kReason = "Desktop update critical reason is invalid.";

Json& windows(Json& manifest) {
  return manifest["platforms"]["windows"];
}

TEST(DesktopUpdateManifest, EachDefectIsRejectedWithItsOwnText) {
  const std::vector<Rejection> cases = {
      {"not an object", [](Json& m) { m = Json::array(); }, kShape},
      {"schema version as text", [](Json& m) { m["schemaVersion"] = "1"; }, kShape},
      {"schema version fractional", [](Json& m) { m["schemaVersion"] = 1.5; }, kShape},
      {"channel missing", [](Json& m) { m.erase("channel"); }, kShape},
      {"build number as number", [](Json& m) { m["latestBuildNumber"] = 36; }, kShape},
      {"critical as text", [](Json& m) { m["critical"] = "true"; }, kShape},
      {"platforms as list", [](Json& m) { m["platforms"] = Json::array(); }, kShape},
      {"notes over http", [](Json& m) { m["releaseNotesUrl"] = "http://example.test/n"; }, kNotes},
      {"notes not an address", [](Json& m) { m["releaseNotesUrl"] = "https://exa mple/"; }, kNotes},
      {"build not an object", [](Json& m) { windows(m) = "x64"; }, kPlatformData},
      {"build without minimumOs", [](Json& m) { windows(m).erase("minimumOs"); }, kPlatformData},
      {"signed as text", [](Json& m) { windows(m)["signed"] = "yes"; }, kPlatformData},
      {"size as number", [](Json& m) { windows(m)["size"] = 48; }, kPlatformData},
      {"url as number", [](Json& m) { windows(m)["url"] = 42; }, kPlatformData},
      {"url unparsable", [](Json& m) { windows(m)["url"] = "https://do wnloads/x"; },
       kPlatformData},
      {"url null", [](Json& m) { windows(m)["url"] = nullptr; }, kOrigin},
      {"url missing", [](Json& m) { windows(m).erase("url"); }, kOrigin},
      {"bad entry of another platform",
       [](Json& m) {
         Json mac = windowsBuildJson(
             "https://mirror.example.test/stable/v0.2.16/build-36/mac/"
             "arm64/Lanternwick.dmg");
         m["platforms"]["macos"] = mac;
       },
       kOrigin},
      {"checksum of 63 digits",
       [](Json& m) { windows(m)["sha256"] = std::string(kTestSha256).substr(1); }, kChecksum},
      {"checksum not hexadecimal",
       [](Json& m) { windows(m)["sha256"] = "g" + std::string(kTestSha256).substr(1); }, kChecksum},
      {"critical reason as number", [](Json& m) { m["criticalReason"] = 5; }, kReason},
  };
  for (const Rejection& c : cases) {
    Json manifest = manifestJson();
    c.change(manifest);
    try {
      DesktopUpdateManifest::fromJson(manifest, kTestDownloadsOrigin);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const DesktopUpdateFormatError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.name;
    }
  }
}

TEST(DesktopUpdateManifest, ReadsEveryFieldAndKeepsThePlatformOrder) {
  Json json = manifestJson();
  windows(json)["sha256"] = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  json["critical"] = true;
  json["criticalReason"] = "Security fix";
  Json arm = windowsBuildJson(
      "https://downloads.example.test/stable/v0.2.16/build-36/windows/arm64/Lanternwick.msix");
  arm["architecture"] = "arm64";
  json["platforms"] = Json{{"windows-arm", arm}, {"windows", windows(json)}};

  const DesktopUpdateManifest manifest =
      DesktopUpdateManifest::fromJson(json, kTestDownloadsOrigin);
  EXPECT_EQ(manifest.schemaVersion, 1);
  EXPECT_EQ(manifest.latestVersion, "0.2.16");
  EXPECT_EQ(manifest.latestBuildNumber, "36");
  EXPECT_TRUE(manifest.critical);
  EXPECT_EQ(manifest.criticalReason, "Security fix");
  EXPECT_EQ(manifest.releaseNotesUrl.toString(),
            QStringLiteral("https://lanternwick.example.test/releases/0.2.16"));
  ASSERT_EQ(manifest.platforms.size(), 2u);
  EXPECT_EQ(manifest.platforms[0].first, "windows-arm");
  EXPECT_EQ(manifest.platforms[1].first, "windows");
  const DesktopUpdateBuild* build = manifest.platform("windows");
  ASSERT_NE(build, nullptr);
  EXPECT_EQ(build->sha256, kTestSha256);  // stored in lower case
  EXPECT_EQ(build->url.toString().toStdString(), kTestInstallerUrl);
  EXPECT_EQ(build->size, "48.2 MB");
  EXPECT_TRUE(build->isSigned);
  EXPECT_EQ(manifest.platform("macos"), nullptr);
}

TEST(DesktopUpdateManifest, TrustsOnlyReleasePathsOnTheDownloadsOrigin) {
  const std::string base = "https://downloads.example.test";
  const std::string path = "/stable/v0.2.16/build-36/windows/x64/Lanternwick-0.2.16.msix";
  struct Case {
    std::string address;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {base + path, true},
      {"https://DOWNLOADS.example.test" + path, true},
      {base + "/stable/v1.0.0+rc-1/build-7/windows/amd_64/setup_1.exe", true},
      {base + ":443" + path, false},
      {base + ":8443" + path, false},
      {base + path + "?token=1", false},
      {base + path + "?", false},
      {base + path + "#top", false},
      {"https://user@downloads.example.test" + path, false},
      {"https://user:secret@downloads.example.test" + path, false},
      {"http://downloads.example.test" + path, false},
      {"https://downloads.example.test.evil.test" + path, false},
      {"https://evil.test" + path, false},
      {base + "/beta/v0.2.16/build-36/windows/x64/a.msix", false},
      {base + "/stable/vx/build-36/windows/x64/a.msix", false},
      {base + "/stable/0.2.16/build-36/windows/x64/a.msix", false},
      {base + "/stable/v0.2.16/build-36/Windows/x64/a.msix", false},
      {base + "/stable/v0.2.16/build-36/windows/x64/sub/a.msix", false},
      {base + "/stable/v0.2.16/build-36/windows/x64/a%2F..%2Fb.msix", false},
      {base + "/stable/v0.2.16/build-36/windows/x64/..", false},
      {base + "/stable/v0.2.16/build-36/windows/x64/.", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const QUrl address(QString::fromStdString(c.address));
    EXPECT_EQ(DesktopUpdateManifest::isTrustedBuildUrl(address, kTestDownloadsOrigin), c.trusted)
        << c.address;
  }
  // A build that names no downloads origin trusts nothing.
  EXPECT_FALSE(
      DesktopUpdateManifest::isTrustedBuildUrl(QUrl(QString::fromStdString(base + path)), QUrl()));
}

TEST(DesktopUpdateException, TextNamesTheFailureAndItsMessage) {
  EXPECT_STREQ(DesktopUpdateException(DesktopUpdateFailure::untrustedSource).what(),
               "DesktopUpdateException(untrustedSource)");
  EXPECT_STREQ(DesktopUpdateException(DesktopUpdateFailure::badResponse, "HTTP 302").what(),
               "DesktopUpdateException(badResponse: HTTP 302)");
}

}  // namespace
}  // namespace lanternwick::test
