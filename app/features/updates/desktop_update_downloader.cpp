#include "app/features/updates/desktop_update_downloader.h"

#include "app/core/file_ops.h"
#include "app/core/path_text.h"
#include "app/core/text.h"
#include "app/core/worker_pool.h"
#include "app/net/cancellation_token.h"
#include "app/net/http_client.h"
#include "app/platform/private_temp_folder.h"

#include <QCryptographicHash>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <random>
#include <string>
#include <system_error>

#include "lanternwick/build_settings.h"

#include <QCoroFuture>

namespace lanternwick {
namespace {

namespace fs = std::filesystem;

// Removes the name itself (a link is removed, never what it points to).
void deleteQuietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

[[noreturn]] void throwWriteError(const fs::path& file, const std::string& why) {
  throw fs::filesystem_error("Could not write the installer (" + why + ")", file,
                             std::error_code(EIO, std::generic_category()));
}

// "<name>.part.<16 random hex digits>": a name of this download alone.
fs::path partialNameFor(const fs::path& target) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 16; ++i) suffix.push_back(kDigits[random() % 16]);
  fs::path partial = target;
  partial += ".part." + suffix;
  return partial;
}

// Partial files that a download cut short by the program's end left behind: plain files only.
void removeStalePartials(const fs::path& folder, const fs::path& target) {
  const std::string prefix = target.filename().string() + ".part";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code status;
    if (fs::is_regular_file(fs::symlink_status(it->path(), status))) deleteQuietly(it->path());
  }
}

// The last segment of the address's path; the trust check allows only safe characters there.
fs::path fileNameOf(const QUrl& address) {
  return pathFromQString(address.path(QUrl::FullyEncoded).section(QLatin1Char('/'), -1));
}

// What one download learns while it runs; shared with the client's callbacks.
struct Transfer {
  bool headArrived = false;
  int status = 0;
  std::optional<qint64> announced;
  bool tooLargeAnnounced = false;
  bool tooLargeReceived = false;
  bool stalled = false;
  bool cancelledByUser = false;
  qint64 receivedAtLastCheck = 0;
  std::string writeError;  // why a write failed; empty while writes succeed
  qint64 received = 0;
  QCryptographicHash digest{QCryptographicHash::Sha256};
  NewFile file;
  QTimer stallTimer;
  CancellationToken cancellation;
};

// The announced body length, or none. A length too long to read is taken as too large.
std::optional<qint64> announcedLength(const HttpHeaders& headers, qint64 maxBytes) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    const QByteArray digits = value.trimmed();
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    bool ok = false;
    const qint64 length = digits.toLongLong(&ok);
    return ok ? length : maxBytes + 1;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const InstallerSignatureVerifier>
DesktopUpdateDownloader::defaultInstallerSignatureVerifier() {
  return platformInstallerSignatureVerifier(build_settings::kInstallerPublisher);
}

DesktopUpdateDownloader::DesktopUpdateDownloader() : DesktopUpdateDownloader(Options{}) {}

DesktopUpdateDownloader::DesktopUpdateDownloader(Options options)
    : options_(std::move(options)), client_(std::make_unique<HttpClient>()) {}

DesktopUpdateDownloader::~DesktopUpdateDownloader() = default;

void DesktopUpdateDownloader::dispose() {
  client_.reset();
}

void DesktopUpdateDownloader::cancel() {
  if (running_) running_->cancel();
}

QCoro::Task<std::filesystem::path> DesktopUpdateDownloader::download(DesktopUpdateBuild build,
                                                                     ProgressCallback onProgress) {
  if (!DesktopUpdateManifest::isTrustedBuildUrl(build.url, options_.downloadsOrigin)) {
    throw DesktopUpdateException(DesktopUpdateFailure::untrustedSource);
  }
  const fs::path base =
      options_.temporaryDirectory ? options_.temporaryDirectory() : fs::temp_directory_path();
  // The temporary folder may be shared by every account (Linux) and the program may run
  // elevated (Windows): the download goes to a folder of the user's own, into a file of a new
  // name made without following links, and takes the installer's name only once verified.
  fs::path folder;
  try {
    folder = ownPrivateFolder(base, kFolderName);
  } catch (const std::runtime_error& error) {
    throw fs::filesystem_error(error.what(), base / kFolderName,
                               std::error_code(EACCES, std::generic_category()));
  }
  const fs::path target = folder / fileNameOf(build.url);
  removeStalePartials(folder, target);
  const fs::path partial = partialNameFor(target);
  if (!client_) client_ = std::make_unique<HttpClient>();

  auto transfer = std::make_shared<Transfer>();
  Transfer* state = transfer.get();
  // Not restarted by each chunk (a byte a second would keep it from ever firing): every period
  // must bring at least the minimum.
  state->stallTimer.setSingleShot(false);
  state->stallTimer.setInterval(options_.stallTimeout);
  const qint64 stallMinimum = std::max<qint64>(1, options_.stallMinimumBytes);
  QObject::connect(&state->stallTimer, &QTimer::timeout, &state->stallTimer, [state, stallMinimum] {
    if (state->received - state->receivedAtLastCheck >= stallMinimum) {
      state->receivedAtLastCheck = state->received;
      return;
    }
    state->stalled = true;
    state->stallTimer.stop();
    state->cancellation.cancel();
  });
  running_ = state->cancellation;

  const qint64 maxBytes = options_.maxBytes;
  HttpRequest request;
  request.url = build.url;
  request.responseTimeout = options_.stallTimeout;
  request.timeout = options_.overallTimeout;
  request.throwOnHttpError = false;
  request.cancellation = state->cancellation;
  request.responseHeadSink = [transfer, maxBytes, partial](int status, const HttpHeaders& headers) {
    transfer->headArrived = true;
    transfer->status = status;
    if (status != 200) return false;  // a redirect included: it is not followed
    transfer->announced = announcedLength(headers, maxBytes);
    if (transfer->announced && *transfer->announced > maxBytes) {
      transfer->tooLargeAnnounced = true;
      return false;
    }
    bool taken = false;
    const std::string error = transfer->file.create(partial, taken);
    if (!error.empty()) throwWriteError(partial, error);
    transfer->stallTimer.start();
    return true;
  };
  request.downloadSink = [transfer, maxBytes, onProgress](int status, QByteArrayView chunk) {
    if (status != 200 || !transfer->file.isOpen()) return false;
    transfer->received += chunk.size();
    if (transfer->received > maxBytes) {
      transfer->tooLargeReceived = true;
      return false;
    }
    transfer->digest.addData(chunk);
    const std::string error = transfer->file.write(
        std::string_view(chunk.data(), static_cast<std::size_t>(chunk.size())));
    if (!error.empty()) {
      transfer->writeError = error;
      return false;
    }
    if (onProgress) onProgress(transfer->received, transfer->announced);
    return true;
  };

  std::exception_ptr failure;
  HttpResponse response;
  try {
    auto sending = client_->send(std::move(request));
    response = co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  state->stallTimer.stop();
  state->cancelledByUser = running_ && running_->isCancelled() && !state->stalled;
  running_.reset();
  const bool bodyStarted = state->file.isOpen();
  const auto discardPartial = [state, &partial] {
    if (state->file.isOpen()) state->file.finish();
    deleteQuietly(partial);
  };

  if (failure) {
    if (bodyStarted) discardPartial();
    if (state->cancelledByUser) {
      throw DesktopUpdateException(DesktopUpdateFailure::cancelled, kCancelledMessage);
    }
    if (!state->headArrived) {
      std::string message = "the installer request failed";
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        message = error.what();
      } catch (...) {
      }
      throw DesktopUpdateException(DesktopUpdateFailure::badResponse, message);
    }
    bool timedOut = false;
    try {
      std::rethrow_exception(failure);
    } catch (const HttpFailure& error) {
      timedOut = error.kind() == HttpFailureKind::timeout;
    } catch (...) {
    }
    if (bodyStarted && state->stalled) {
      throw DesktopUpdateException(DesktopUpdateFailure::badResponse, kStalledMessage);
    }
    if (bodyStarted && timedOut) {
      throw DesktopUpdateException(DesktopUpdateFailure::badResponse, kTooSlowMessage);
    }
    std::rethrow_exception(failure);
  }

  if (state->cancelledByUser) {
    discardPartial();
    throw DesktopUpdateException(DesktopUpdateFailure::cancelled, kCancelledMessage);
  }
  const int status = state->headArrived ? state->status : response.statusCode;
  if (status != 200) {
    throw DesktopUpdateException(DesktopUpdateFailure::badResponse,
                                 "HTTP " + std::to_string(status));
  }
  if (state->tooLargeAnnounced) throw DesktopUpdateException(DesktopUpdateFailure::tooLarge);
  if (state->tooLargeReceived) {
    discardPartial();
    throw DesktopUpdateException(DesktopUpdateFailure::tooLarge);
  }
  if (!state->writeError.empty()) {
    const std::string error = state->writeError;
    discardPartial();
    throwWriteError(partial, error);
  }

  const std::string digest = state->digest.result().toHex().toStdString();
  if (const std::string error = state->file.finish(); !error.empty()) {
    deleteQuietly(partial);
    throwWriteError(partial, error);
  }

  std::string expected = build.sha256;
  expected = text::asciiLower(expected);
  if (digest != expected) {
    deleteQuietly(partial);
    throw DesktopUpdateException(DesktopUpdateFailure::checksumMismatch,
                                 "expected " + build.sha256 + ", got " + digest);
  }
  // The manifest's "signed" is not trusted on its own: the file must carry the signature.
  if (const auto verifier = options_.signatureVerifier) {
    auto checking = runOnWorker([verifier, partial] { return verifier->verify(partial); });
    const InstallerSignatureCheck check = co_await std::move(checking);
    if (!check.trusted) {
      deleteQuietly(partial);
      throw DesktopUpdateException(DesktopUpdateFailure::untrustedSignature, check.reason);
    }
  }
  // Verified: the file takes the installer's name. Whatever is at the name goes first (a link
  // itself, never what it points to); the rename never writes through anything.
  deleteQuietly(target);
  try {
    fs::rename(partial, target);
  } catch (...) {
    deleteQuietly(partial);
    throw;
  }
  co_return target;
}

}  // namespace lanternwick
