// The installer download against a loopback server that stands in for the downloads origin:
// a verified file is kept, and every failure leaves no partial file behind.
#include "app/features/updates/desktop_update_downloader.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "update_test_data.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kInstallerPath = "/stable/v0.2.16/build-36/windows/x64/Lanternwick-Setup.exe";

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sha256Of(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

QByteArray streamedBody(qint64 length) {
  QByteArray bytes(length, Qt::Uninitialized);
  for (qint64 i = 0; i < length; ++i) bytes[i] = streamedByte(i);
  return bytes;
}

class Downloader : public ::testing::Test {
 protected:
  // The server answers every request with `reply`.
  void serve(ScriptedReply reply) { reply_ = std::move(reply); }

  DesktopUpdateDownloader::Options options() {
    DesktopUpdateDownloader::Options options;
    options.downloadsOrigin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.port()));
    const fs::path temporary = dir_.path();
    options.temporaryDirectory = [temporary] { return temporary; };
    options.stallTimeout = 5s;
    return options;
  }

  DesktopUpdateBuild build(const std::string& sha256,
                           const QString& path = QString::fromUtf8(kInstallerPath)) {
    DesktopUpdateBuild build;
    build.architecture = "x64";
    build.format = "exe";
    build.url = server_.url(path);
    build.size = "1 MB";
    build.sha256 = sha256;
    build.isSigned = true;
    return build;
  }

  fs::path folder() const { return dir_.path() / DesktopUpdateDownloader::kFolderName; }
  fs::path target() const { return folder() / "Lanternwick-Setup.exe"; }
  fs::path partial() const { return folder() / "Lanternwick-Setup.exe.part"; }
  // Whether any partial file of the download is in its folder.
  bool partialPresent() const {
    std::error_code ec;
    for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().rfind("Lanternwick-Setup.exe.part", 0) == 0) return true;
    }
    return false;
  }

  // Runs the download and returns its failure (fails the test when it succeeds).
  DesktopUpdateException failureOf(DesktopUpdateDownloader::Options options,
                                   DesktopUpdateBuild build) {
    DesktopUpdateDownloader downloader(std::move(options));
    try {
      runTask(downloader.download(std::move(build), {}));
    } catch (const DesktopUpdateException& failure) {
      downloader.dispose();
      return failure;
    }
    ADD_FAILURE() << "the download succeeded";
    return DesktopUpdateException(DesktopUpdateFailure::badResponse);
  }

  TempDir dir_;
  ScriptedReply reply_ = answer(200);
  LoopbackHttpServer server_{[this](const RecordedRequest&) { return reply_; }};
};

TEST_F(Downloader, KeepsTheVerifiedInstallerAndReportsProgress) {
  const QByteArray body = streamedBody(300'000);
  serve(answer(200, body));
  {
    fs::create_directories(folder());
    std::ofstream(target()) << "an older installer";
  }
  std::vector<std::pair<qint64, std::optional<qint64>>> progress;
  DesktopUpdateDownloader downloader(options());
  const fs::path file = runTask(
      downloader.download(build(sha256Of(body)), [&](qint64 received, std::optional<qint64> total) {
        progress.emplace_back(received, total);
      }));
  downloader.dispose();

  EXPECT_EQ(file, target());
  EXPECT_EQ(readFile(file), body.toStdString());
  EXPECT_FALSE(partialPresent());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(qint64{300'000}, std::optional<qint64>(300'000)));
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GT(progress[i].first, progress[i - 1].first);
  }
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests().front().method, "GET");
  EXPECT_EQ(server_.requests().front().path(), kInstallerPath);
}

TEST_F(Downloader, AStreamWithoutLengthReportsNoTotal) {
  serve(streamed(4, 1000, 0));
  std::optional<qint64> lastTotal = 0;
  qint64 lastReceived = 0;
  DesktopUpdateDownloader downloader(options());
  runTask(downloader.download(build(sha256Of(streamedBody(4000))),
                              [&](qint64 received, std::optional<qint64> total) {
                                lastReceived = received;
                                lastTotal = total;
                              }));
  EXPECT_EQ(lastReceived, 4000);
  EXPECT_FALSE(lastTotal.has_value());
  EXPECT_EQ(readFile(target()), streamedBody(4000).toStdString());
}

TEST_F(Downloader, ADigestMismatchKeepsNothingNewAndLeavesTheOlderFile) {
  serve(answer(200, "tampered installer"));
  fs::create_directories(folder());
  std::ofstream(target()) << "an older installer";
  const auto failure = failureOf(options(), build(kTestSha256));
  EXPECT_EQ(failure.failure(), DesktopUpdateFailure::checksumMismatch);
  EXPECT_EQ(failure.message(),
            "expected " + std::string(kTestSha256) + ", got " + sha256Of("tampered installer"));
  EXPECT_FALSE(partialPresent());
  EXPECT_EQ(readFile(target()), "an older installer");
}

// Stands in for Windows' Authenticode check: trusts exactly the files whose content it names.
class ScriptedSignatureCheck final : public InstallerSignatureVerifier {
 public:
  explicit ScriptedSignatureCheck(std::string trustedContent)
      : trusted_(std::move(trustedContent)) {}
  InstallerSignatureCheck verify(const fs::path& file) const override {
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (content == trusted_) return {true, {}};
    return {false, "signed by \"Someone Else\", not by Lanternwick"};
  }

 private:
  std::string trusted_;
};

TEST_F(Downloader, AMatchingDigestIsNotEnoughWithoutThePublishersSignature) {
  struct Case {
    const char* name;
    std::string served;
    std::string signedContent;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"signed by the publisher", "a signed installer", "a signed installer", true},
      {"signed by someone else", "a re-signed installer", "a signed installer", false},
  };
  for (const Case& c : cases) {
    serve(answer(200, QByteArray::fromStdString(c.served)));
    fs::create_directories(folder());
    std::ofstream(target()) << "an older installer";
    auto opts = options();
    opts.signatureVerifier = std::make_shared<ScriptedSignatureCheck>(c.signedContent);
    DesktopUpdateDownloader downloader(std::move(opts));
    try {
      const fs::path file =
          runTask(downloader.download(build(sha256Of(QByteArray::fromStdString(c.served))), {}));
      EXPECT_TRUE(c.kept) << c.name;
      EXPECT_EQ(readFile(file), c.served) << c.name;
    } catch (const DesktopUpdateException& failure) {
      EXPECT_FALSE(c.kept) << c.name;
      EXPECT_EQ(failure.failure(), DesktopUpdateFailure::untrustedSignature) << c.name;
      EXPECT_EQ(failure.message(), "signed by \"Someone Else\", not by Lanternwick") << c.name;
      // Neither the partial file nor a new target survives; the older installer stays.
      EXPECT_FALSE(partialPresent()) << c.name;
      EXPECT_EQ(readFile(target()), "an older installer") << c.name;
    }
    downloader.dispose();
  }
}

TEST_F(Downloader, AnUntrustedAddressIsNeverRequested) {
  serve(answer(200, "test"));
  for (const QString& path : {QStringLiteral("/stable/v0.2.16/build-36/windows/x64/a.exe?x=1"),
                              QStringLiteral("/downloads/Lanternwick-Setup.exe"),
                              QStringLiteral("/stable/v0.2.16/build-36/windows/x64/..")}) {
    const auto failure = failureOf(options(), build(kTestSha256, path));
    EXPECT_EQ(failure.failure(), DesktopUpdateFailure::untrustedSource) << path.toStdString();
    EXPECT_FALSE(failure.message().has_value());
  }
  auto elsewhere = options();
  elsewhere.downloadsOrigin = kTestDownloadsOrigin;
  EXPECT_EQ(failureOf(elsewhere, build(kTestSha256)).failure(),
            DesktopUpdateFailure::untrustedSource);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Downloader, OnlyA200IsAnInstallerAndRedirectsAreNotFollowed) {
  struct Case {
    ScriptedReply reply;
    const char* message;
  };
  const std::vector<Case> cases = {
      {answer(302, "", {{"Location", kInstallerPath}}), "HTTP 302"},
      {answer(301, "moved", {{"Location", "https://elsewhere.test/a.exe"}}), "HTTP 301"},
      {answer(404, "missing"), "HTTP 404"},
      {answer(206, "test"), "HTTP 206"},
  };
  for (const Case& c : cases) {
    const std::size_t before = server_.requests().size();
    serve(c.reply);
    const auto failure = failureOf(options(), build(kTestSha256));
    EXPECT_EQ(failure.failure(), DesktopUpdateFailure::badResponse) << c.message;
    EXPECT_EQ(failure.message(), c.message);
    EXPECT_EQ(server_.requests().size(), before + 1) << c.message;
    EXPECT_FALSE(partialPresent()) << c.message;
    EXPECT_FALSE(fs::exists(target())) << c.message;
  }
}

TEST_F(Downloader, TooLargeWhenAnnouncedOrWhenReceived) {
  auto capped = options();
  capped.maxBytes = 500;
  serve(headersThenStall());  // announces 1000 bytes and sends none: refused at once
  auto failure = failureOf(capped, build(kTestSha256));
  EXPECT_EQ(failure.failure(), DesktopUpdateFailure::tooLarge);
  EXPECT_FALSE(partialPresent());

  serve(streamed(10, 100, 0));  // no length announced; the sixth chunk passes the cap
  failure = failureOf(capped, build(kTestSha256));
  EXPECT_EQ(failure.failure(), DesktopUpdateFailure::tooLarge);
  EXPECT_FALSE(partialPresent());
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(Downloader, AStalledBodyFailsAndLeavesNoPartialFile) {
  auto quick = options();
  quick.stallTimeout = 300ms;
  for (const ScriptedReply& reply : {headersThenStall(), streamed(-1, 1000, 60'000)}) {
    serve(reply);
    const auto failure = failureOf(quick, build(kTestSha256));
    EXPECT_EQ(failure.failure(), DesktopUpdateFailure::badResponse);
    EXPECT_EQ(failure.message(), DesktopUpdateDownloader::kStalledMessage);
    EXPECT_FALSE(partialPresent());
  }
}

// A byte every 100 ms once restarted the stall timer on every chunk and never ended.
TEST_F(Downloader, ATrickleIsAStall) {
  auto quick = options();
  quick.stallTimeout = 300ms;
  serve(streamed(-1, 1, 100));
  const auto failure = failureOf(quick, build(kTestSha256));
  EXPECT_EQ(failure.failure(), DesktopUpdateFailure::badResponse);
  EXPECT_EQ(failure.message(), DesktopUpdateDownloader::kStalledMessage);
  EXPECT_FALSE(partialPresent());
}

// Fast enough for the stall check, and still never ending: the overall limit ends it.
TEST_F(Downloader, ADownloadThatNeverEndsMeetsTheOverallLimit) {
  auto limited = options();
  limited.stallTimeout = 300ms;
  limited.stallMinimumBytes = 1000;
  limited.overallTimeout = 1500ms;
  serve(streamed(-1, 2000, 50));
  const auto failure = failureOf(limited, build(kTestSha256));
  EXPECT_EQ(failure.failure(), DesktopUpdateFailure::badResponse);
  EXPECT_EQ(failure.message(), DesktopUpdateDownloader::kTooSlowMessage);
  EXPECT_FALSE(partialPresent());
}

TEST_F(Downloader, CancelStopsTheTransferAndRemovesThePartialFile) {
  serve(streamed(-1, 1000, 50));
  DesktopUpdateDownloader downloader(options());
  bool partialSeen = false;
  DesktopUpdateFailure failure = DesktopUpdateFailure::badResponse;
  try {
    runTask(downloader.download(build(kTestSha256), [&](qint64 received, std::optional<qint64>) {
      if (received < 3000 || partialSeen) return;
      partialSeen = partialPresent();
      downloader.cancel();
    }));
    ADD_FAILURE() << "the download succeeded";
  } catch (const DesktopUpdateException& e) {
    failure = e.failure();
  }
  downloader.dispose();
  EXPECT_TRUE(partialSeen);
  EXPECT_EQ(failure, DesktopUpdateFailure::cancelled);
  EXPECT_FALSE(partialPresent());
  EXPECT_FALSE(fs::exists(target()));
  downloader.cancel();  // nothing runs: nothing happens
}

// Links planted at the partial file's and the installer's names lead to files of the user's:
// nothing is written through them, whether the download is verified or not, and the installer
// handed back is a plain file of the download.
TEST_F(Downloader, LinksPlantedInTheFolderAreNeverWrittenThrough) {
  const QByteArray body = streamedBody(100'000);
  serve(answer(200, body));
  const fs::path victims = dir_.path() / "victims";
  fs::create_directories(victims);
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  for (const bool verified : {true, false}) {
    SCOPED_TRACE(verified ? "verified" : "digest mismatch");
    for (const char* name : {"part", "final"}) {
      std::ofstream(victims / name, std::ios::trunc) << "the user's own " << name;
    }
    std::error_code ignored;
    fs::remove(partial(), ignored);
    fs::remove(target(), ignored);
    fs::create_symlink(victims / "part", partial());
    fs::create_symlink(victims / "final", target());
    DesktopUpdateDownloader downloader(options());
    if (verified) {
      const fs::path file = runTask(downloader.download(build(sha256Of(body)), {}));
      EXPECT_EQ(file, target());
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(readFile(file), body.toStdString());
    } else {
      try {
        runTask(downloader.download(build(kTestSha256), {}));
        ADD_FAILURE() << "the download succeeded";
      } catch (const DesktopUpdateException& failure) {
        EXPECT_EQ(failure.failure(), DesktopUpdateFailure::checksumMismatch);
      }
    }
    downloader.dispose();
    // Compared as a truth: a victim overwritten with the download is too long to print.
    EXPECT_TRUE(readFile(victims / "part") == "the user's own part");
    EXPECT_TRUE(readFile(victims / "final") == "the user's own final");
  }
}

// The folder's name is used only while it is a plain folder of the user's, for the user alone.
TEST_F(Downloader, TheFolderIsTheUsersOwnAndNeverALink) {
  const QByteArray body = streamedBody(10'000);
  serve(answer(200, body));
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool sameFolder;  // the download lands in the folder of that name
  };
  const Case cases[] = {
      {"missing", [] {}, true},
      {"open to every account",
       [&] {
         fs::create_directories(folder());
         fs::permissions(folder(), fs::perms::all);
       },
       true},
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, folder()); },
       false},
      {"a file", [&] { std::ofstream(folder()) << "x"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    c.plant();
    DesktopUpdateDownloader downloader(options());
    const fs::path file = runTask(downloader.download(build(sha256Of(body)), {}));
    downloader.dispose();
    EXPECT_EQ(readFile(file), body.toStdString());
    EXPECT_EQ(file.parent_path() == folder(), c.sameFolder) << file;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(file.parent_path())));
    EXPECT_EQ(fs::status(file.parent_path()).permissions() &
                  (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST_F(Downloader, NoResponseInTimeIsABadResponse) {
  auto quick = options();
  quick.stallTimeout = 300ms;
  serve(stalled());
  const auto failure = failureOf(quick, build(kTestSha256));
  EXPECT_EQ(failure.failure(), DesktopUpdateFailure::badResponse);
  ASSERT_TRUE(failure.message().has_value());
  EXPECT_NE(failure.message()->find("300 ms"), std::string::npos) << *failure.message();
  EXPECT_FALSE(partialPresent());
}

}  // namespace
}  // namespace lanternwick::test
