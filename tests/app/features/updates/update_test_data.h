/*
 * Builds one acceptable manifest in two layers: manifestJson() wraps the entry made by
 * windowsBuildJson(), and each call returns a fresh object that a test may change freely. The
 * values depend on each other: the installer lies under the downloads origin, and its path repeats
 * the latest version and build, so change them together.
 */
#pragma once

// A manifest as the backend publishes it, for the tests of the update check and the download.

#include "app/core/tolerant_json_reader.h"

#include <QUrl>

#include <string>

namespace lanternwick::test {

inline const QUrl kTestDownloadsOrigin(QStringLiteral("https://downloads.example.test"));
inline constexpr const char* kTestInstallerUrl =
    "https://downloads.example.test/stable/v0.2.16/build-36/windows/x64/Lanternwick-0.2.16.msix";
inline constexpr const char* kTestSha256 =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// A test can pass another address here while the remaining fields keep their acceptable values.
inline Json windowsBuildJson(const std::string& url = kTestInstallerUrl) {
  return Json{{"platform", "windows"},     {"architecture", "x64"},
              {"format", "msix"},          {"url", url},
              {"size", "48.2 MB"},         {"sha256", kTestSha256},
              {"minimumOs", "10.0.19041"}, {"signed", true}};
}

inline Json manifestJson() {
  return Json{{"schemaVersion", 1},
              {"channel", "stable"},
              {"latestVersion", "0.2.16"},
              {"latestBuildNumber", "36"},
              {"minimumSupportedVersion", "0.2.0"},
              {"critical", false},
              {"criticalReason", nullptr},
              {"releaseNotesUrl", "https://lanternwick.example.test/releases/0.2.16"},
              {"platforms", Json{{"windows", windowsBuildJson()}}}};
}

}  // namespace lanternwick::test
