#include "app/features/identity/secure_desktop_billing_identity_store.h"

#include <QTimer>

#include <coroutine>
#include <exception>
#include <map>
#include <vector>

namespace lanternwick {
namespace {

// One load that every concurrent caller waits for; each receives its identity or its failure.
struct PendingIdentityLoad {
  bool done = false;
  std::optional<DesktopBillingIdentity> identity;
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;
};

struct PendingIdentityAwaiter {
  std::shared_ptr<PendingIdentityLoad> load;

  bool await_ready() const noexcept { return load->done; }
  void await_suspend(std::coroutine_handle<> waiter) { load->waiters.push_back(waiter); }
  DesktopBillingIdentity await_resume() const {
    if (load->error) std::rethrow_exception(load->error);
    return *load->identity;
  }
};

// The process-wide table of loads in flight, keyed by the key storage they read.
std::map<const SecureKeyStorage*, std::shared_ptr<PendingIdentityLoad>>& inFlight() {
  static std::map<const SecureKeyStorage*, std::shared_ptr<PendingIdentityLoad>> table;
  return table;
}

std::optional<DesktopBillingIdentity> parseStored(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return FileDesktopBillingIdentityStore::identityFromJsonText(*text);
}

QCoro::Task<DesktopBillingIdentity> loadWithMigration(
    std::shared_ptr<SecureKeyStorage> storage,
    std::shared_ptr<FileDesktopBillingIdentityStore> fileStore) {
  bool secureStorageFailed = false;
  std::optional<DesktopBillingIdentity> result;
  try {
    auto stored =
        parseStored(co_await storage->read(SecureDesktopBillingIdentityStore::kSecureKey));
    if (stored) {
      result = std::move(stored);
    } else {
      auto fromFile = co_await fileStore->readExisting();
      DesktopBillingIdentity identity =
          fromFile ? *fromFile : FileDesktopBillingIdentityStore::generateIdentity();
      co_await storage->write(SecureDesktopBillingIdentityStore::kSecureKey, identity.toJsonText());
      result = std::move(identity);
    }
  } catch (...) {
    secureStorageFailed = true;
  }
  if (secureStorageFailed) {
    // The file keeps (or gets) the identity; the next load tries the key store again.
    co_return co_await fileStore->loadOrCreate();
  }
  co_await fileStore->deleteStoredIdentity();
  co_return *result;
}

QCoro::Task<void> runSharedLoad(std::shared_ptr<SecureKeyStorage> storage,
                                std::shared_ptr<FileDesktopBillingIdentityStore> fileStore,
                                std::shared_ptr<PendingIdentityLoad> load) {
  try {
    load->identity = co_await loadWithMigration(storage, fileStore);
  } catch (...) {
    load->error = std::current_exception();
  }
  auto& table = inFlight();
  if (const auto it = table.find(storage.get()); it != table.end() && it->second == load) {
    table.erase(it);
  }
  load->done = true;
  // Waiters resume from the event loop, not inside this frame.
  for (const auto waiter : std::exchange(load->waiters, {})) {
    QTimer::singleShot(0, [waiter] { waiter.resume(); });
  }
}

}  // namespace

SecureDesktopBillingIdentityStore::SecureDesktopBillingIdentityStore(
    std::shared_ptr<SecureKeyStorage> storage,
    std::shared_ptr<FileDesktopBillingIdentityStore> fileStore)
    : storage_(std::move(storage)), fileStore_(std::move(fileStore)) {}

QCoro::Task<DesktopBillingIdentity> SecureDesktopBillingIdentityStore::loadOrCreate() {
  auto& table = inFlight();
  std::shared_ptr<PendingIdentityLoad> load;
  if (const auto it = table.find(storage_.get()); it != table.end()) {
    load = it->second;
  } else {
    load = std::make_shared<PendingIdentityLoad>();
    table.emplace(storage_.get(), load);
    // Runs detached: it owns what it needs, so it finishes even if this store goes away.
    auto running = runSharedLoad(storage_, fileStore_, load);
  }
  // Named: g++ 12 destroys an awaiter temporary of a co_await expression twice.
  PendingIdentityAwaiter awaiter{std::move(load)};
  co_return co_await awaiter;
}

QCoro::Task<std::optional<DesktopBillingIdentity>> SecureDesktopBillingIdentityStore::readStored() {
  auto storage = storage_;
  std::optional<DesktopBillingIdentity> result;
  try {
    result = parseStored(co_await storage->read(kSecureKey));
  } catch (...) {
    result.reset();
  }
  co_return result;
}

}  // namespace lanternwick
