/*
 * Tests the two places a billing identity can live: a private file, and a key store that uses that
 * file as its fallback. The secure store's loadOrCreate prefers a valid key store entry, otherwise
 * moves the file's identity into the key store, and creates a new one when neither has any; while
 * the key store fails, it works with the file. IdentityFixture puts both stores over one temporary
 * folder and an in-memory key store, so a test can look at each side after a load. The closing
 * tests record Qt's messages and search them for the token.
 */
#include "app/features/identity/file_desktop_billing_identity_store.h"
#include "app/features/identity/secure_desktop_billing_identity_store.h"
#include "app/platform/qt_keychain_secure_key_storage.h"

#include "app/core/signal_wait.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <qt6keychain/keychain.h>
#include <QCoroSignal>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// The third group starts with the version digit 4 and the fourth with the variant digit 8; the
// invalid ids further down change just one of these two.
constexpr const char* kValidId = "3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b";
const std::string kValidToken(43, 'A');
// Ends in an underscore, which the URL-safe base64 alphabet has and the plain one lacks.
const std::string kOtherToken = std::string(42, 'b') + "_";

// Building an identity does not check its parts, so this also produces the invalid ids and tokens
// that some tests need. They are refused when a store reads them.
std::string identityJson(const std::string& id, const std::string& token) {
  return DesktopBillingIdentity(id, token).toJsonText();
}

// Creates missing parent folders and replaces earlier content. The stream is a temporary that
// closes at the end of the statement, so a store can read the bytes straight afterwards.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// An in-memory key store that answers from the event loop, like the real one.
class FakeSecureKeyStorage final : public SecureKeyStorage {
 public:
  // The key is taken by value because the coroutine uses it after the wait, when a caller's string
  // might be gone. Attempts are counted before the wait, so failing ones count too.
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    ++reads;
    // This suspension is what lets two loads overlap. Without it the first would run to its end
    // before the second began, and the test of concurrent loads would not exercise sharing.
    co_await lanternwick::sleepFor(1ms);
    if (failing) throw SecureKeyStorageError("no key store");
    const auto it = entries.find(key);
    if (it == entries.end()) co_return std::nullopt;
    co_return it->second;
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    ++writes;
    co_await lanternwick::sleepFor(1ms);
    if (failing) throw SecureKeyStorageError("no key store");
    entries[key] = value;
  }

  std::map<std::string, std::string> entries;
  bool failing = false;
  int reads = 0;
  int writes = 0;
};

// The members depend on each other in declaration order: the file store needs the folder's path,
// and the secure store needs both the storage and the file store. Destruction runs the other way,
// so the folder goes last.
struct IdentityFixture {
  test::TempDir dir;
  std::shared_ptr<FakeSecureKeyStorage> storage = std::make_shared<FakeSecureKeyStorage>();
  std::shared_ptr<FileDesktopBillingIdentityStore> file =
      std::make_shared<FileDesktopBillingIdentityStore>(dir.path());
  SecureDesktopBillingIdentityStore store{storage, file};

  // Reads the fake's map directly, without going through the store under test. An absent entry
  // gives no value, which keeps it apart from an entry that is an empty text.
  std::optional<std::string> secureEntry() const {
    const auto it = storage->entries.find(SecureDesktopBillingIdentityStore::kSecureKey);
    if (it == storage->entries.end()) return std::nullopt;
    return it->second;
  }
};

TEST(DesktopBillingIdentity, RequestHeadersCarryTheBearerTokenAndInstallationIdInOrder) {
  const DesktopBillingIdentity identity(kValidId, kValidToken);
  const auto headers = identity.requestHeaders();
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].first, "authorization");
  EXPECT_EQ(headers[0].second, "Bearer " + kValidToken);
  EXPECT_EQ(headers[1].first, "x-lanternwick-installation-id");
  EXPECT_EQ(headers[1].second, kValidId);
}

TEST(FileDesktopBillingIdentityStore, GeneratesAVersion4IdAndA43CharacterToken) {
  const auto identity = FileDesktopBillingIdentityStore::generateIdentity();
  EXPECT_TRUE(FileDesktopBillingIdentityStore::isValidInstallationId(identity.installationId()));
  // Index 14 is the first digit of the third group, where a UUID holds its version.
  EXPECT_EQ(identity.installationId()[14], '4');
  EXPECT_EQ(identity.installationId(),
            QString::fromStdString(identity.installationId()).toLower().toStdString());
  EXPECT_EQ(identity.token().size(), 43u);
  EXPECT_TRUE(FileDesktopBillingIdentityStore::isValidToken(identity.token()));
  // Two calls must differ, or separate installations would share one identity.
  EXPECT_NE(identity, FileDesktopBillingIdentityStore::generateIdentity());
}

TEST(FileDesktopBillingIdentityStore, UnreadableOrInvalidFilesGiveNoIdentity) {
  // Each row breaks one rule. The variant digit must be 8, 9, a or b, so c is refused, and version
  // 6 is refused where 4 is needed. Tokens of 42 and 129 characters lie just outside the lengths
  // 43 and 128 that other tests accept, and padding or a plus sign is not in the allowed alphabet.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty file", ""},
      {"not JSON", "{installationId"},
      {"a list", "[]"},
      {"id not a text", R"({"installationId": 5, "token": ")" + kValidToken + "\"}"},
      {"token missing", R"({"installationId": ")" + std::string(kValidId) + "\"}"},
      {"variant digit c", identityJson("3f2b8c1e-9a4d-4e6f-cb2a-1c3d5e7f9a0b", kValidToken)},
      {"version digit 6", identityJson("3f2b8c1e-9a4d-6e6f-8b2a-1c3d5e7f9a0b", kValidToken)},
      {"token of 42", identityJson(kValidId, std::string(42, 'A'))},
      {"token of 129", identityJson(kValidId, std::string(129, 'A'))},
      {"token with padding", identityJson(kValidId, std::string(42, 'A') + "=")},
      {"token with plus", identityJson(kValidId, std::string(42, 'A') + "+")},
  };
  for (const auto& [name, content] : cases) {
    test::TempDir dir;
    FileDesktopBillingIdentityStore store(dir.path());
    writeFile(store.filePath(), content);
    EXPECT_FALSE(test::runTask(store.readExisting())) << name;
  }
}

TEST(FileDesktopBillingIdentityStore, ADamagedFileIsKeptAsideAndItsIdentityKeptWhenReadable) {
  const std::string whole = identityJson(kValidId, kValidToken);
  struct Case {
    const char* name;
    std::string content;
    bool keepsIdentity;
  };
  // Without its last brace the text still holds both values whole, so the identity can be rescued.
  // A cut of five characters reaches into the token, and a shortened token must not pass for the
  // old one.
  const Case cases[] = {
      {"closing brace missing", whole.substr(0, whole.rfind('}')), true},
      {"cut in the token", whole.substr(0, whole.size() - 5), false},
      {"garbage", "\x01\x02", false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    FileDesktopBillingIdentityStore store(dir.path());
    writeFile(store.filePath(), c.content);
    const auto identity = test::runTask(store.loadOrCreate());
    // When nothing could be rescued, loadOrCreate returns a new identity, whose id differs from
    // kValidId.
    EXPECT_EQ(identity.installationId() == kValidId, c.keepsIdentity) << c.name;
    const auto copy = store.productDataDirectory() / "desktop-billing.json.unreadable-1";
    // The copy must hold the damaged bytes unchanged, even in the case where the identity was
    // rescued.
    EXPECT_EQ(readFileCapped(copy).value_or("(missing)"), c.content) << c.name;
    // Reading again without creating shows that a valid file was put in the place of the damaged
    // one.
    EXPECT_EQ(test::runTask(store.readExisting()), identity) << c.name;
  }
}

TEST(SecureDesktopBillingIdentityStore, MovingIntoTheKeyStoreKeepsAnUnreadableFileAside) {
  IdentityFixture f;
  writeFile(f.file->filePath(), "{installationId");
  // Nothing can be read from either place, so a new identity goes into the key store. The damaged
  // file is renamed rather than deleted, because it may be the last trace of the old identity.
  test::runTask(f.store.loadOrCreate());
  EXPECT_FALSE(std::filesystem::exists(f.file->filePath()));
  EXPECT_EQ(readFileCapped(f.file->productDataDirectory() / "desktop-billing.json.unreadable-1")
                .value_or("(missing)"),
            "{installationId");
}

TEST(FileDesktopBillingIdentityStore, AcceptsUpperCaseIdsAndLongTokensUnchanged) {
  test::TempDir dir;
  FileDesktopBillingIdentityStore store(dir.path());
  // The id is not converted to lower case on reading, although generated ids are lower case. A
  // backend that knows the installation by this spelling would otherwise see another one.
  const std::string upper = "3F2B8C1E-9A4D-4E6F-BB2A-1C3D5E7F9A0B";
  // 128 characters is the longest accepted token, and a dash is an allowed character.
  const std::string longToken(128, '-');
  writeFile(store.filePath(), identityJson(upper, longToken));
  const auto identity = test::runTask(store.readExisting());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->installationId(), upper);
  EXPECT_EQ(identity->token(), longToken);
}

TEST(FileDesktopBillingIdentityStore, CreatesTheFileReadableByTheUserAloneAndReusesIt) {
  test::TempDir dir;
  FileDesktopBillingIdentityStore store(dir.path());
  // A leftover ".tmp" of an older, wider mode must not lend the new file its mode.
  writeFile(dir.path() / "lanternwick" / "desktop-billing.json.tmp", "old");
  ::chmod((dir.path() / "lanternwick" / "desktop-billing.json.tmp").c_str(), 0644);

  const auto first = test::runTask(store.loadOrCreate());
  EXPECT_EQ(store.filePath(), dir.path() / "lanternwick" / "desktop-billing.json");
  struct stat info {};
  ASSERT_EQ(::stat(store.filePath().c_str(), &info), 0);
  // The mask leaves just the permission bits: reading and writing for the owner, nothing for
  // anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "lanternwick" / "desktop-billing.json.tmp"));
  EXPECT_EQ(test::runTask(store.loadOrCreate()), first);
}

TEST(FileDesktopBillingIdentityStore, FailsWhenTheFileCannotBeWritten) {
  test::TempDir dir;
  // The product data folder's place is taken by a file, so nothing can be created there.
  writeFile(dir.path() / "lanternwick", "in the way");
  FileDesktopBillingIdentityStore store(dir.path());
  // The failure has to reach the caller. An identity that was returned but not stored would be
  // different on the next start.
  EXPECT_THROW(test::runTask(store.loadOrCreate()), IdentityStoreError);
}

TEST(SecureDesktopBillingIdentityStore, FirstUseCreatesOneIdentityInTheKeyStoreAndNoFile) {
  IdentityFixture f;
  const auto identity = test::runTask(f.store.loadOrCreate());
  // The key store entry is the same JSON text that the file would hold.
  EXPECT_EQ(f.secureEntry(), identity.toJsonText());
  EXPECT_FALSE(std::filesystem::exists(f.file->filePath()));
  EXPECT_EQ(test::runTask(f.store.loadOrCreate()), identity);
  // The second load found the entry and did not write it again.
  EXPECT_EQ(f.storage->writes, 1);
}

TEST(SecureDesktopBillingIdentityStore, MovesTheFileIdentityIntoTheKeyStore) {
  IdentityFixture f;
  writeFile(f.file->filePath(), identityJson(kValidId, kValidToken));
  const auto identity = test::runTask(f.store.loadOrCreate());
  EXPECT_EQ(identity, DesktopBillingIdentity(kValidId, kValidToken));
  EXPECT_EQ(f.secureEntry(), identity.toJsonText());
  // After the move the token must not remain in a second place.
  EXPECT_FALSE(std::filesystem::exists(f.file->filePath()));
}

TEST(SecureDesktopBillingIdentityStore, AKeyStoreIdentityWinsAndTheFileCopyIsDeleted) {
  IdentityFixture f;
  f.storage->entries[SecureDesktopBillingIdentityStore::kSecureKey] =
      identityJson(kValidId, kValidToken);
  // The file holds a different but valid identity, so the result shows which side wins.
  writeFile(f.file->filePath(), identityJson("11111111-2222-4333-8444-555555555555", kOtherToken));
  EXPECT_EQ(test::runTask(f.store.loadOrCreate()), DesktopBillingIdentity(kValidId, kValidToken));
  EXPECT_FALSE(std::filesystem::exists(f.file->filePath()));
  EXPECT_EQ(f.storage->writes, 0);
}

TEST(SecureDesktopBillingIdentityStore, InvalidKeyStoreEntriesAreReplacedByTheFileIdentity) {
  // An entry that cannot be used is treated like a missing one, so the identity in the file is
  // moved over it. The token rules are the same as for the file, as the row with 42 characters
  // shows.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not JSON", "token=abc"},
      {"a list", "[1]"},
      {"empty object", "{}"},
      {"token of 42", identityJson(kValidId, std::string(42, 'A'))},
  };
  for (const auto& [name, entry] : cases) {
    IdentityFixture f;
    f.storage->entries[SecureDesktopBillingIdentityStore::kSecureKey] = entry;
    writeFile(f.file->filePath(), identityJson(kValidId, kValidToken));
    EXPECT_EQ(test::runTask(f.store.loadOrCreate()), DesktopBillingIdentity(kValidId, kValidToken))
        << name;
    EXPECT_EQ(f.secureEntry(), identityJson(kValidId, kValidToken)) << name;
  }
}

TEST(SecureDesktopBillingIdentityStore, AFailingKeyStoreFallsBackToTheFileAndKeepsIt) {
  IdentityFixture f;
  f.storage->failing = true;
  const auto first = test::runTask(f.store.loadOrCreate());
  // While the key store fails the file is the only copy, so it must stay, and the second load
  // below must return that same identity.
  ASSERT_TRUE(std::filesystem::exists(f.file->filePath()));
  struct stat info {};
  ASSERT_EQ(::stat(f.file->filePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::runTask(f.store.loadOrCreate()), first);

  // Once the key store works again, the file's identity moves there.
  f.storage->failing = false;
  EXPECT_EQ(test::runTask(f.store.loadOrCreate()), first);
  EXPECT_EQ(f.secureEntry(), first.toJsonText());
  EXPECT_FALSE(std::filesystem::exists(f.file->filePath()));
}

TEST(SecureDesktopBillingIdentityStore, FailsOnlyWhenTheFallbackFileFailsToo) {
  IdentityFixture f;
  f.storage->failing = true;
  writeFile(f.dir.path() / "lanternwick", "in the way");
  // Both places fail here: the key store throws, and a plain file stands where the data folder
  // should be. Only then does the caller see an error.
  EXPECT_THROW(test::runTask(f.store.loadOrCreate()), IdentityStoreError);
}

// Both loads are started before either is awaited. A QCoro task runs at once up to its first
// suspension, so the second call finds the first still in flight; awaiting the first before
// starting the second would run them one after the other.
QCoro::Task<std::vector<DesktopBillingIdentity>> loadTwiceAtOnce(
    SecureDesktopBillingIdentityStore& first, SecureDesktopBillingIdentityStore& second) {
  auto a = first.loadOrCreate();
  auto b = second.loadOrCreate();
  std::vector<DesktopBillingIdentity> identities;
  identities.push_back(co_await std::move(a));
  identities.push_back(co_await std::move(b));
  co_return identities;
}

TEST(SecureDesktopBillingIdentityStore, ConcurrentLoadsShareOneLoadAndOneIdentity) {
  IdentityFixture f;
  // A second store over the same key storage, as the feedback service builds its own.
  SecureDesktopBillingIdentityStore other(f.storage, f.file);
  const auto identities = test::runTask(loadTwiceAtOnce(f.store, other));
  EXPECT_EQ(identities[0], identities[1]);
  // One read and one write for two store objects show that the second joined the running load. The
  // sharing therefore has to reach across store objects and cannot live inside just one of them.
  EXPECT_EQ(f.storage->reads, 1);
  EXPECT_EQ(f.storage->writes, 1);
}

TEST(SecureDesktopBillingIdentityStore, ReadStoredNeverCreatesNorTouchesTheFile) {
  IdentityFixture f;
  writeFile(f.file->filePath(), identityJson(kValidId, kValidToken));
  // The file holds a valid identity, yet the answer is none, because readStored asks the key store
  // alone.
  EXPECT_FALSE(test::runTask(f.store.readStored()));
  EXPECT_TRUE(f.storage->entries.empty());
  EXPECT_TRUE(std::filesystem::exists(f.file->filePath()));

  f.storage->failing = true;
  // A failing key store gives no identity here instead of an exception.
  EXPECT_FALSE(test::runTask(f.store.readStored()));
}

// Collects every Qt message while alive.
class MessageRecorder {
 public:
  MessageRecorder() {
    // The list is static and outlives each recorder, so messages from an earlier test must be
    // cleared first.
    messages().clear();
    previous_ = qInstallMessageHandler(&MessageRecorder::record);
  }
  // Putting the earlier handler back in the destructor also covers a test that leaves early
  // through a failed assertion.
  ~MessageRecorder() { qInstallMessageHandler(previous_); }
  // Qt takes a plain function pointer as its handler, so record cannot reach an object and the
  // messages have to be static.
  static std::vector<std::string>& messages() {
    static std::vector<std::string> all;
    return all;
  }

 private:
  static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
    messages().push_back(text.toStdString());
  }
  QtMessageHandler previous_;
};

// Removes the test's entry from a key store that took it.
QCoro::Task<void> forget(QString service) {
  // Not deleted here: a QKeychain job deletes itself after it has finished, unless told otherwise.
  auto* job = new QKeychain::DeletePasswordJob(service);
  job->setKey(QString::fromLatin1(SecureDesktopBillingIdentityStore::kSecureKey));
  // The wait is set up before the job starts, so the signal cannot be missed. It ends after 5
  // seconds in any case.
  auto finished = qCoro(job, &QKeychain::Job::finished, 5s);
  job->start();
  co_await std::move(finished);
}

TEST(SecureDesktopBillingIdentityStore, WithTheSystemKeyStoreItAnswersAndNeverLogsTheToken) {
  MessageRecorder recorder;
  test::TempDir dir;
  // A service name of its own, so that a developer machine's real key store keeps its entries.
  const QString service =
      QStringLiteral("LanternwickTests-%1").arg(QCoreApplication::applicationPid());
  auto storage = std::make_shared<QtKeychainSecureKeyStorage>(service, 3s);
  auto file = std::make_shared<FileDesktopBillingIdentityStore>(dir.path());
  SecureDesktopBillingIdentityStore store(storage, file);

  // The 30 seconds leave ample room for the storage's own 3 second limit, so a silent key store
  // leads to the fallback rather than to a failed test.
  const auto identity = test::runTask(store.loadOrCreate(), 30s);
  EXPECT_EQ(test::runTask(store.loadOrCreate(), 30s), identity);

  // Where no key store answers (as on a build machine without a secret service) the identity
  // lives in the private file instead.
  if (std::filesystem::exists(file->filePath())) {
    struct stat info {};
    ASSERT_EQ(::stat(file->filePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  for (const auto& message : MessageRecorder::messages()) {
    EXPECT_EQ(message.find(identity.token()), std::string::npos) << message;
  }
  // A key store that does not respond is not asked to delete, as that would only add another wait.
  if (!storage->unresponsive()) test::runTask(forget(service), 30s);
}

TEST(SecureDesktopBillingIdentityStore, TheFallbackPathNeverLogsTheToken) {
  MessageRecorder recorder;
  IdentityFixture f;
  f.storage->failing = true;
  const auto identity = test::runTask(f.store.loadOrCreate());
  // Switching the key store back on makes the second load move the identity, so the recorder
  // covers both writing the file and moving out of it.
  f.storage->failing = false;
  test::runTask(f.store.loadOrCreate());
  for (const auto& message : MessageRecorder::messages()) {
    EXPECT_EQ(message.find(identity.token()), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace lanternwick
