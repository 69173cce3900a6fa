// Linux counterpart of the single-instance mutex and show message: an flock()ed lock file and a
// local socket in the user's runtime folder. The kernel drops the lock when the process ends,
// however it ends, so a waiting elevated start takes over as it would from an abandoned mutex.
#include "host/platform/single_instance.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace lanternwick {
namespace {

constexpr qint64 kLongestRequest = 256;
// A later start connects, writes one line and goes: a few at once is plenty, and a connection
// that says nothing for a while is dropped, so idle connections cannot pile up.
constexpr int kMostConnections = 8;
constexpr std::chrono::milliseconds kIdleConnectionLimit{2000};

// "Local\Lanternwick.SingleInstance" -> "Lanternwick.SingleInstance".
std::string baseName(const std::string& mutexName) {
  const std::size_t cut = mutexName.find_last_of('\\');
  return cut == std::string::npos ? mutexName : mutexName.substr(cut + 1);
}

// A folder of this user alone: a real folder (not a link), owned by the user, mode 0700; created
// so when missing. Anything else is refused, a folder of ours that was ever open to others too
// (someone may have left a lock file or socket in it): another user could otherwise answer or
// block our show requests, or hold our lock.
bool isPrivateFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  ::mkdir(folder.c_str(), 0700);  // fails harmlessly when it exists
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

}  // namespace

std::vector<std::filesystem::path> defaultSingleInstanceFolders() {
  std::vector<std::filesystem::path> folders;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) folders.emplace_back(runtime.toStdString());
  folders.push_back(std::filesystem::path(QFile::encodeName(QDir::tempPath()).toStdString()) /
                    ("lanternwick-" + std::to_string(::getuid())));
  // Someone else may have taken the name in the shared temporary folder first: the user's own
  // cache folder is out of their reach.
  const QByteArray cache = qgetenv("XDG_CACHE_HOME");
  const QByteArray home = qgetenv("HOME");
  if (!cache.isEmpty() && cache.startsWith('/')) {
    folders.push_back(std::filesystem::path(cache.toStdString()) / "lanternwick");
  } else if (!home.isEmpty() && home.startsWith('/')) {
    folders.push_back(std::filesystem::path(home.toStdString()) / ".cache" / "lanternwick");
  }
  return folders;
}

std::filesystem::path choosePrivateFolder(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& folder : candidates) {
    if (folder.has_parent_path() && !std::filesystem::exists(folder.parent_path())) {
      std::error_code ignored;
      std::filesystem::create_directories(folder.parent_path(), ignored);
      ::chmod(folder.parent_path().c_str(), 0700);
    }
    if (isPrivateFolder(folder)) return folder;
  }
  return {};
}

namespace {

class LinuxSingleInstance final : public SingleInstance {
 public:
  LinuxSingleInstance(std::filesystem::path folder, const SingleInstanceNames& names)
      : folder_(std::move(folder)),
        lockPath_(folder_ / (baseName(names.mutexName) + ".lock")),
        socketPath_(QFile::decodeName(
            (folder_ / (baseName(names.mutexName) + ".socket")).string().c_str())),
        showMessage_(QByteArray::fromStdString(names.showMessage)) {}

  ~LinuxSingleInstance() override {
    server_.reset();  // removes the socket file
    if (lock_ >= 0) ::close(lock_);
  }

  const std::filesystem::path& folder() const { return folder_; }

  Claim claim() override {
    if (!isPrivateFolder(folder_)) return Claim::Unguarded;
    lock_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0) return Claim::Unguarded;
    if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) return Claim::Owned;
    if (errno == EWOULDBLOCK) return Claim::HeldElsewhere;
    ::close(lock_);
    lock_ = -1;
    return Claim::Unguarded;
  }

  bool waitForOwnership(std::chrono::milliseconds timeout) override {
    if (lock_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void showRunningInstance() override {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(1000)) {
      socket.write(showMessage_ + '\n');
      socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
    }
    if (lock_ >= 0) {
      ::close(lock_);
      lock_ = -1;
    }
  }

  bool receiveShowRequests(std::function<void()> onShow) override {
    onShow_ = std::move(onShow);
    if (server_) return true;
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left there is from an instance that ended abnormally.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
      server_.reset();
      return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
      while (QLocalSocket* connection = server_->nextPendingConnection()) accept(connection);
    });
    return true;
  }

 private:
  void accept(QLocalSocket* connection) {
    if (connections_ >= kMostConnections) {
      connection->abort();
      connection->deleteLater();
      return;
    }
    ++connections_;
    QObject::connect(connection, &QObject::destroyed, server_.get(), [this] { --connections_; });
    QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    // Connection as the timer's context: the timer goes with it.
    QTimer::singleShot(kIdleConnectionLimit, connection, [connection] {
      connection->abort();
      connection->deleteLater();
    });
    QObject::connect(connection, &QLocalSocket::readyRead, connection, [this, connection] {
      while (connection->canReadLine()) {
        const QByteArray line = connection->readLine(kLongestRequest).trimmed();
        if (line == showMessage_ && onShow_) onShow_();
      }
      // A sender that never ends its line gets no more of our memory.
      if (connection->bytesAvailable() > kLongestRequest) connection->abort();
    });
  }

  std::filesystem::path folder_;
  std::filesystem::path lockPath_;
  QString socketPath_;
  QByteArray showMessage_;
  int lock_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onShow_;
  int connections_ = 0;
};

}  // namespace

std::unique_ptr<SingleInstance> createSingleInstance(const SingleInstanceNames& names,
                                                     const std::filesystem::path& folder) {
  // With no usable folder the claim reports the guard as missing.
  return std::make_unique<LinuxSingleInstance>(
      folder.empty() ? choosePrivateFolder(defaultSingleInstanceFolders()) : folder, names);
}

}  // namespace lanternwick
