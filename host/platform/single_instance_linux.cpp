// Linux counterpart of the single-instance mutex and show message: an flock()ed lock file and a
// local socket in the user's runtime folder. The kernel drops the lock when the process ends,
// however it ends, so a waiting elevated start takes over as it would from an abandoned mutex.
#include "host/platform/single_instance.h"

#include "app/core/path_text.h"

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

namespace lanternwick {
namespace {

constexpr qint64 kLongestRequest = 256;
// A later start connects, writes one line and goes: a few at once is plenty, and a connection
// that says nothing for a while is dropped, so idle connections cannot pile up. When all are
// taken, the oldest makes room (after what it already sent is read): a flood of idle
// connections can delay a show request but never shut it out.
constexpr std::size_t kMostConnections = 8;
constexpr std::chrono::milliseconds kIdleConnectionLimit{2000};
// The running instance answers each show request, and a later start tries again until it has
// the answer or this much time has passed.
constexpr std::chrono::milliseconds kShowRequestDeadline{3000};
const QByteArray kShowAnswer = QByteArrayLiteral("shown\n");
constexpr int kShowAnswerWaitMs = 300;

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
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
  if ((info.st_mode & 07777) == 0700) return true;
  // A folder of ours that no one else could ever write in (left 0755 by an older version or a
  // wide umask) holds nothing of theirs: it is closed to them and used. One that others could
  // write in is not.
  if ((info.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) != 0) return false;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  const bool closed = ::fstat(fd, &opened) == 0 && opened.st_ino == info.st_ino &&
                      opened.st_uid == ::getuid() && ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return closed;
}

// The user's home folder: $HOME, else the account's own entry (a start without HOME, from a
// service manager or a stripped environment, still finds the same folder).
std::string homeFolder() {
  const QByteArray home = qgetenv("HOME");
  if (!home.isEmpty() && home.startsWith('/')) return home.toStdString();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::vector<std::filesystem::path> defaultSingleInstanceFolders() {
  std::vector<std::filesystem::path> folders;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) folders.emplace_back(runtime.toStdString());
  folders.push_back(pathFromQString(QDir::tempPath()) /
                    ("lanternwick-" + std::to_string(::getuid())));
  // Someone else may have taken the name in the shared temporary folder first: the user's own
  // cache folder is out of their reach.
  const QByteArray cache = qgetenv("XDG_CACHE_HOME");
  const std::string home = homeFolder();
  if (!cache.isEmpty() && cache.startsWith('/')) {
    folders.push_back(std::filesystem::path(cache.toStdString()) / "lanternwick");
  } else if (!home.empty()) {
    folders.push_back(std::filesystem::path(home) / ".cache" / "lanternwick");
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
        socketPath_(pathToQString(folder_ / (baseName(names.mutexName) + ".socket"))),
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
    const auto deadline = std::chrono::steady_clock::now() + kShowRequestDeadline;
    const auto left = [&deadline] {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
      return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
    };
    // Again while the running instance drops the connection unanswered: a flood of other
    // connections may have made it drop this one before it read the request. A connection
    // that stays open without an answer (an instance of an older version, or one busy) has the
    // request, and it is not sent twice.
    while (left() > 0) {
      QLocalSocket socket;
      socket.connectToServer(socketPath_);
      if (socket.waitForConnected(left())) {
        socket.write(showMessage_ + '\n');
        socket.waitForBytesWritten(left());
        QByteArray answer;
        bool dropped = false;
        while (!answer.contains('\n') && left() > 0) {
          if (!socket.waitForReadyRead(std::min(left(), kShowAnswerWaitMs))) {
            dropped = socket.state() != QLocalSocket::ConnectedState;
            break;
          }
          answer += socket.readAll();
          if (answer.size() > kLongestRequest) break;
        }
        socket.disconnectFromServer();
        if (!dropped || answer == kShowAnswer) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    std::erase_if(connections_, [](const QPointer<QLocalSocket>& c) { return c.isNull(); });
    while (connections_.size() >= kMostConnections) {
      QPointer<QLocalSocket> oldest = connections_.front();
      connections_.pop_front();
      if (oldest.isNull()) continue;
      // What the oldest already sent is still served before it goes.
      oldest->waitForReadyRead(0);
      serve(oldest.data());
      if (!oldest.isNull()) {
        oldest->abort();
        oldest->deleteLater();
      }
    }
    connections_.emplace_back(connection);
    QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    // Connection as the timer's context: the timer goes with it.
    QTimer::singleShot(kIdleConnectionLimit, connection, [connection] {
      connection->abort();
      connection->deleteLater();
    });
    QObject::connect(connection, &QLocalSocket::readyRead, connection,
                     [this, connection] { serve(connection); });
  }

  void serve(QLocalSocket* connection) {
    while (connection->canReadLine()) {
      const QByteArray line = connection->readLine(kLongestRequest).trimmed();
      if (line == showMessage_) {
        connection->write(kShowAnswer);
        connection->flush();
        if (onShow_) onShow_();
      }
    }
    // A sender that never ends its line gets no more of our memory.
    if (connection->bytesAvailable() > kLongestRequest) connection->abort();
  }

  std::filesystem::path folder_;
  std::filesystem::path lockPath_;
  QString socketPath_;
  QByteArray showMessage_;
  int lock_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onShow_;
  std::deque<QPointer<QLocalSocket>> connections_;
};

}  // namespace

std::unique_ptr<SingleInstance> createSingleInstance(const SingleInstanceNames& names,
                                                     const std::filesystem::path& folder) {
  // With no usable folder the claim reports the guard as missing.
  return std::make_unique<LinuxSingleInstance>(
      folder.empty() ? choosePrivateFolder(defaultSingleInstanceFolders()) : folder, names);
}

}  // namespace lanternwick
