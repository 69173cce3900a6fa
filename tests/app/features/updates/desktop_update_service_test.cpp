// The update check: which backend address it trusts, what it makes of the answer, and how the
// manifest's versions decide between current, available, critical and unavailable. The backend is
// a scripted transport (the development backend over loopback is read in the tools' tests).
#include "app/features/updates/desktop_update_service.h"
#include "app/net/http_failure.h"
#include "support/run_task.h"
#include "update_test_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick::test {
namespace {

// The update address the tests treat as trusted. settingsFor() derives the accepted hosts from it
// even when a test passes another base address.
constexpr const char* kBackend = "https://backend.example.test";
constexpr const char* kNoSignedBuild =
    "No signed update is published for this platform and architecture.";
constexpr const char* kVersionInvalid = "Desktop update version is invalid.";

// Answers every request with `status` and `body` through the request's sink, or throws.
struct ScriptedBackend {
  // These three shape the answer and are set before the check runs. `failure`, when present, wins
  // over `status` and `body`.
  int status = 200;
  QByteArray body;
  std::optional<HttpFailure> failure;
  // Filled before a failure is thrown, so an attempt that fails is still counted here.
  std::vector<HttpRequest> requests;

  // The returned function holds a pointer to this object, so the backend must outlive every
  // service built from it. Changes to `status`, `body` or `failure` made after this call still
  // take effect, because they are read when a request arrives.
  DesktopUpdateService::Transport transport() {
    return [this](HttpRequest request) -> QCoro::Task<HttpResponse> {
      requests.push_back(request);
      if (failure) throw *failure;
      HttpResponse response;
      response.statusCode = status;
      // The body travels only through the sink, in one piece, and is never put in the response. A
      // sink that returns false ends the transfer with `stoppedBySink` set, not with an exception.
      if (request.downloadSink && !request.downloadSink(status, body)) {
        response.stoppedBySink = true;
      }
      co_return response;
    };
  }
};

// Only the address to ask varies here. The host list stays tied to kBackend, so a foreign
// `baseUrl` is measured against hosts it did not supply itself.
DesktopUpdateService::Settings settingsFor(ScriptedBackend& backend,
                                           const std::string& baseUrl = kBackend) {
  DesktopUpdateService::Settings settings;
  settings.baseUrl = baseUrl;
  settings.manifestHosts = DesktopUpdateService::manifestHostsFor(kBackend);
  settings.downloadsOrigin = kTestDownloadsOrigin;
  // Version 0.2.15 with build 34 lies just behind the 0.2.16 with build 36 of manifestJson(), so
  // an unchanged manifest yields `available`. Tests that expect another state have to change the
  // manifest.
  settings.currentVersion = "0.2.15";
  settings.currentBuildNumber = "34";
  settings.transport = backend.transport();
  return settings;
}

// Runs one check against a backend that answers 200 with the given manifest. The backend lives
// until runTask() has returned, which the pointer inside its transport requires.
DesktopUpdateResult checkWith(const Json& manifest) {
  ScriptedBackend backend;
  backend.body = QByteArray::fromStdString(manifest.dump());
  DesktopUpdateService service(settingsFor(backend));
  return runTask(service.check());
}

// The www form differs from kBackend but is one of its two accepted hosts, so it passes. The
// requested URL keeps the www, which shows that the path is appended to the configured address and
// not to the host the list was derived from.
TEST(DesktopUpdateService, AsksTheTrustedBackendOnceWithAPlainGet) {
  ScriptedBackend backend;
  backend.body = QByteArray::fromStdString(manifestJson().dump());
  DesktopUpdateService service(settingsFor(backend, "https://www.backend.example.test"));
  const DesktopUpdateResult result = runTask(service.check());
  EXPECT_EQ(result.state, DesktopUpdateState::available);
  ASSERT_EQ(backend.requests.size(), 1u);
  const HttpRequest& request = backend.requests.front();
  EXPECT_EQ(request.method, HttpMethod::get);
  EXPECT_EQ(request.url.toString(),
            QStringLiteral("https://www.backend.example.test/api/desktop/update-manifest"));
  EXPECT_TRUE(request.headers.empty());
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(10'000));
}

// Each address departs from kBackend in one way: the scheme, the host, an added path, a port that
// is not a number, or no address at all. The refusal has to come before the transport is used,
// hence the check that no request was recorded.
TEST(DesktopUpdateService, UntrustedServiceAddressesSendNothing) {
  for (const char* base :
       {"http://backend.example.test", "https://other.example.test",
        "https://backend.example.test/v2", "https://backend.example.test:8443x", ""}) {
    ScriptedBackend backend;
    DesktopUpdateService service(settingsFor(backend, base));
    const DesktopUpdateResult result = runTask(service.check());
    EXPECT_EQ(result.state, DesktopUpdateState::unavailable) << base;
    EXPECT_EQ(result.message, "The update service URL is not trusted.") << base;
    EXPECT_FALSE(result.manifest.has_value());
    EXPECT_TRUE(backend.requests.empty()) << base;
  }
}

// Plain http is taken only from this machine's own development backend, and only by a build
// that allows it; https stays the only way for every other host.
TEST(DesktopUpdateService, PlainHttpOnlyToALoopbackDevelopmentBackend) {
  struct Case {
    const char* base;
    bool allowLoopbackHttp;
    bool asked;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8788", true, true},
      {"http://127.0.0.1:8788", false, false},
      {"http://localhost:8788", true, true},
      {"http://[::1]:8788", true, true},
      {"http://127.0.0.5:8788", true, true},
      {"http://backend.example.test", true, false},
      {"http://10.0.0.7:8788", true, false},
      {"http://192.168.1.1", true, false},
      {"http://127.0.0.1.nip.example.test:8788", true, false},
      {"http://user@127.0.0.1:8788", true, false},
      {"ftp://127.0.0.1:8788", true, false},
      {"https://backend.example.test", false, true},
      {"https://backend.example.test", true, true},
  };
  for (const auto& c : cases) {
    ScriptedBackend backend;
    backend.body = QByteArray::fromStdString(manifestJson().dump());
    auto settings = settingsFor(backend, c.base);
    // Replaces the list derived from kBackend, which would not contain the loopback hosts. With
    // the case's own address as the source, the scheme and loopback rule is what the plain http
    // rows exercise.
    settings.manifestHosts = DesktopUpdateService::manifestHostsFor(c.base);
    settings.allowLoopbackHttp = c.allowLoopbackHttp;
    DesktopUpdateService service(std::move(settings));
    const DesktopUpdateResult result = runTask(service.check());
    EXPECT_EQ(backend.requests.size(), c.asked ? 1u : 0u) << c.base << " " << c.allowLoopbackHttp;
    if (c.asked) {
      EXPECT_EQ(result.state, DesktopUpdateState::available)
          << c.base << " " << result.message.value_or("");
    } else {
      EXPECT_EQ(result.message, "The update service URL is not trusted.") << c.base;
    }
  }
}

// Three groups of problems keep their own texts: an HTTP status, an answer that cannot be obtained
// or parsed, and JSON of the wrong form. None of them may escape check() as an exception, and none
// leaves a manifest in the result.
TEST(DesktopUpdateService, ProblemsWithTheAnswerBecomeUnavailableWithTheirText) {
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    std::optional<HttpFailure> failure;
    const char* message;
  };
  // The 404 row carries a body that is valid JSON, so its message shows that the status is judged
  // before the body. The texts inside the HttpFailure values do not reach the result, which has
  // one fixed message for both kinds. The oversized body is one byte over the limit.
  const std::vector<Case> cases = {
      {"not found", 404, "{}", std::nullopt, "The update service returned HTTP 404."},
      {"server error", 503, "", std::nullopt, "The update service returned HTTP 503."},
      {"time-out", 200, "", HttpFailure(HttpFailureKind::timeout, "no answer"),
       "The update check failed."},
      {"offline", 200, "", HttpFailure(HttpFailureKind::connection, "refused"),
       "The update check failed."},
      {"not JSON", 200, "<html>", std::nullopt, "The update check failed."},
      {"too large", 200, QByteArray(DesktopUpdateService::kMaxManifestBytes + 1, ' '), std::nullopt,
       "The update check failed."},
      {"a list", 200, "[1,2]", std::nullopt, "Desktop update manifest is not an object."},
      {"wrong shape", 200, "{\"schemaVersion\":1}", std::nullopt,
       "Desktop update manifest shape is invalid."},
  };
  for (const Case& c : cases) {
    ScriptedBackend backend;
    backend.status = c.status;
    backend.body = c.body;
    backend.failure = c.failure;
    DesktopUpdateService service(settingsFor(backend));
    const DesktopUpdateResult result = runTask(service.check());
    EXPECT_EQ(result.state, DesktopUpdateState::unavailable) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_FALSE(result.manifest.has_value()) << c.name;
  }
}

// This build is 0.2.15, build "34".
TEST(DesktopUpdateService, VersionsDecideTheState) {
  // The first four values go into the manifest, and `state` is what the comparison with the
  // running build must give.
  struct Case {
    const char* name;
    const char* latest;
    const char* buildNumber;
    const char* minimum;
    bool critical;
    DesktopUpdateState state;
  };
  using S = DesktopUpdateState;
  // Build "9" is below "34" as a number although it sorts after it as text, while "35a" is no
  // number and is compared as text, where it follows "34". In the same way 0.10.0 is later than
  // 0.2.15 because 10 exceeds 2. Builds count only between equal versions, so 0.2.14 with build 99
  // is not an update. `critical` needs both the flag and a running version below the minimum; a
  // minimum of 0.2.15 equals the running version and does not trigger it.
  const std::vector<Case> cases = {
      {"same version, later build", "0.2.15", "35", "0.2.0", false, S::available},
      {"same version and build", "0.2.15", "34", "0.2.0", false, S::current},
      {"builds compared as numbers", "0.2.15", "9", "0.2.0", false, S::current},
      {"builds compared as text", "0.2.15", "35a", "0.2.0", false, S::available},
      {"later patch", "0.2.16", "1", "0.2.0", false, S::available},
      {"parts compared as numbers", "0.10.0", "1", "0.2.0", false, S::available},
      {"older version, later build", "0.2.14", "99", "0.2.0", false, S::current},
      {"below minimum and critical", "0.2.15", "34", "0.3.0", true, S::critical},
      {"below minimum, not critical", "0.2.15", "35", "0.3.0", false, S::available},
      {"critical flag above minimum", "0.2.16", "36", "0.2.15", true, S::available},
  };
  for (const Case& c : cases) {
    Json json = manifestJson();
    json["latestVersion"] = c.latest;
    json["latestBuildNumber"] = c.buildNumber;
    json["minimumSupportedVersion"] = c.minimum;
    json["critical"] = c.critical;
    // Set in every case, including those that are not critical, so the check below for an empty
    // message proves that the reason is shown only in the critical state.
    json["criticalReason"] = "Fixes a security issue.";
    const DesktopUpdateResult result = checkWith(json);
    EXPECT_EQ(result.state, c.state) << c.name;
    ASSERT_TRUE(result.manifest.has_value()) << c.name;
    // `current` still carries the manifest but offers no build; the two other states here must
    // name the installer.
    EXPECT_EQ(result.build.has_value(), c.state != S::current) << c.name;
    if (result.build) {
      EXPECT_EQ(result.build->url.toString().toStdString(), kTestInstallerUrl);
    }
    if (c.state == S::critical) {
      EXPECT_EQ(result.message, "Fixes a security issue.") << c.name;
    } else {
      EXPECT_FALSE(result.message.has_value()) << c.name;
    }
  }
}

// A version needs exactly three numeric parts: the values have two or four parts, a letter, an
// empty middle part or a word. One bad field is enough, even when the other version is fine.
TEST(DesktopUpdateService, AnInvalidVersionAnywhereEndsTheCheck) {
  struct Case {
    const char* field;
    const char* value;
  };
  for (const Case c :
       {Case{"latestVersion", "0.3"}, Case{"latestVersion", "0.3.0.1"},
        Case{"latestVersion", "0.x.1"}, Case{"latestVersion", "0..1"},
        Case{"minimumSupportedVersion", "1.2.3.4"}, Case{"minimumSupportedVersion", "one"}}) {
    Json json = manifestJson();
    json[c.field] = c.value;  // critical stays false: the minimum is still compared
    const DesktopUpdateResult result = checkWith(json);
    EXPECT_EQ(result.state, DesktopUpdateState::unavailable) << c.field << " " << c.value;
    EXPECT_EQ(result.message, kVersionInvalid) << c.field << " " << c.value;
  }
}

// The manifest is otherwise newer than the running build, so only the platform entry decides.
// Besides the x64 of the test data, the spellings AMD64, x86_64 and Universal are taken; arm64,
// x86 and an unsigned build are not.
TEST(DesktopUpdateService, OnlyASignedWindowsBuildOfAMatchingArchitectureIsOffered) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"AMD64", [](Json& b) { b["architecture"] = "AMD64"; }, true},
      {"x86_64", [](Json& b) { b["architecture"] = "x86_64"; }, true},
      {"Universal", [](Json& b) { b["architecture"] = "Universal"; }, true},
      {"arm64", [](Json& b) { b["architecture"] = "arm64"; }, false},
      {"x86", [](Json& b) { b["architecture"] = "x86"; }, false},
      {"unsigned", [](Json& b) { b["signed"] = false; }, false},
  };
  for (const Case& c : cases) {
    Json json = manifestJson();
    // `change` receives a reference into `json`, so it edits the Windows entry in place before the
    // manifest is served.
    c.change(json["platforms"]["windows"]);
    const DesktopUpdateResult result = checkWith(json);
    if (c.offered) {
      EXPECT_EQ(result.state, DesktopUpdateState::available) << c.name;
    } else {
      EXPECT_EQ(result.state, DesktopUpdateState::unavailable) << c.name;
      EXPECT_EQ(result.message, kNoSignedBuild) << c.name;
      // Unlike an answer that cannot be read, this manifest was understood, so it stays in the
      // result and only the build is absent.
      EXPECT_TRUE(result.manifest.has_value()) << c.name;
      EXPECT_FALSE(result.build.has_value()) << c.name;
    }
  }
  // Moves the Windows entry under the key macos. Its inner `platform` field still says windows, so
  // the expected message shows that the key selects the build.
  Json elsewhere = manifestJson();
  elsewhere["platforms"] = Json{{"macos", elsewhere["platforms"]["windows"]}};
  EXPECT_EQ(checkWith(elsewhere).message, kNoSignedBuild);
}

// Changes one field at a time, since both problems give the same message and a manifest with both
// wrong could not show that each is checked.
TEST(DesktopUpdateService, UnsupportedSchemaOrChannel) {
  for (const auto& [key, value] : {std::pair<std::string, Json>{"schemaVersion", 2},
                                   std::pair<std::string, Json>{"channel", "beta"}}) {
    Json json = manifestJson();
    json[key] = value;
    const DesktopUpdateResult result = checkWith(json);
    EXPECT_EQ(result.state, DesktopUpdateState::unavailable) << key;
    EXPECT_EQ(result.message, "Desktop update manifest version or channel is unsupported.");
  }
}

// The configured form comes first, in lower case, followed by the form with www added or removed.
// A numeric address has no www form and loses its port, and an empty address yields no host at
// all.
TEST(DesktopUpdateService, ManifestHostsAreTheBackendsTwoCustomaryForms) {
  using Hosts = std::vector<std::string>;
  EXPECT_EQ(DesktopUpdateService::manifestHostsFor("https://Example.test"),
            (Hosts{"example.test", "www.example.test"}));
  EXPECT_EQ(DesktopUpdateService::manifestHostsFor("https://www.example.test"),
            (Hosts{"www.example.test", "example.test"}));
  EXPECT_EQ(DesktopUpdateService::manifestHostsFor("http://127.0.0.1:8788"), (Hosts{"127.0.0.1"}));
  EXPECT_TRUE(DesktopUpdateService::manifestHostsFor("").empty());
}

}  // namespace
}  // namespace lanternwick::test
