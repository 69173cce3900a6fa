/*
 * Posts a saved support bundle to a configured address and returns the short reference code from
 * the reply. `upload` works as a chain of gates: address, file size, file content, HTTP status,
 * then the shape of the reply, and each gate that fails throws an exception with its own code and
 * sentence. `canSend` applies the same address test beforehand, so a caller can learn early
 * whether an upload would be refused at the first gate.
 */
#include "app/features/support/support_bundle_uploader.h"

#include <algorithm>

#include "app/core/path_text.h"
#include "app/l10n/user_failure.h"
#include "app/net/http_client.h"

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace lanternwick {

std::string SupportBundleUploadException::notAccepted(int status) {
  return "Support did not accept the bundle (HTTP " + std::to_string(status) + ").";
}

// Leaves `client_` null, so `canSend` answers false unless it is overridden too.
SupportBundleUploader::SupportBundleUploader() = default;

SupportBundleUploader::SupportBundleUploader(std::string intakeUrl, bool allowLoopbackHttp,
                                             std::chrono::milliseconds timeout)
    : intakeUrl_(std::move(intakeUrl)),
      allowLoopbackHttp_(allowLoopbackHttp),
      timeout_(timeout),
      client_(std::make_unique<HttpClient>()) {}

// Defined here because the header just forward-declares `HttpClient`, and the `unique_ptr` needs
// the complete type to delete it.
SupportBundleUploader::~SupportBundleUploader() = default;

bool SupportBundleUploader::addressAllowed() const {
  const QUrl url(QString::fromStdString(intakeUrl_), QUrl::StrictMode);
  if (intakeUrl_.empty() || !url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) return true;
  if (!allowLoopbackHttp_ || scheme != QStringLiteral("http")) return false;
  const QString host = url.host().toLower();
  return host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost") ||
         host == QStringLiteral("::1");
}

bool SupportBundleUploader::canSend() const {
  return client_ && addressAllowed();
}

QCoro::Task<std::string> SupportBundleUploader::upload(std::string path) {
  using Failure = SupportBundleUploadException;
  // Tested before the file is touched, so a bad address is reported even when the path is bad as
  // well.
  if (!client_ || !addressAllowed())
    throw Failure(failure_code::bundleAddress, Failure::kInvalidAddress);

  const std::filesystem::path file = pathFromUtf8(path);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) throw Failure(failure_code::bundleUnreadable, Failure::kUnreadable);
  // The limit itself passes: 1,048,576 bytes are accepted and 1,048,577 are refused, here without
  // reading the file.
  if (size > kMaxBytes) throw Failure(failure_code::bundleTooLarge, Failure::kTooLarge);
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the stream failed but not at its end, which is what
  // this catches.
  if (!in.good() && !in.eof()) throw Failure(failure_code::bundleUnreadable, Failure::kUnreadable);
  // The file may have grown between the two looks.
  if (text.size() > kMaxBytes) throw Failure(failure_code::bundleTooLarge, Failure::kTooLarge);

  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = QUrl(QString::fromStdString(intakeUrl_));
  request.headers = {{"Content-Type", "application/json"}};
  request.body = QByteArray::fromStdString(text);
  request.timeout = timeout_;
  // An error status has to come back as a response; thrown, it would end in the catch below and be
  // reported as unreachable.
  request.throwOnHttpError = false;

  HttpResponse response;
  try {
    auto sending = client_->send(std::move(request));
    response = co_await std::move(sending);
  } catch (...) {
    throw Failure(failure_code::bundleUnreachable, Failure::kUnreachable);
  }
  if (response.statusCode == 429)
    throw Failure(failure_code::bundleRateLimited, Failure::kRateLimited);
  // Nothing but 201 counts as accepted; even a plain 200 is refused.
  if (response.statusCode != 201)
    throw Failure(failure_code::bundleNotAccepted, Failure::notAccepted(response.statusCode));

  // A body that is not JSON at all passes the decoder's own failure on.
  const auto reply = nlohmann::json::parse(response.body.toStdString());
  if (!reply.is_object()) throw Failure(failure_code::bundleNoReference, Failure::kNoReference);
  const auto reference = reply.find("reference");
  if (reference == reply.end() || !reference->is_string())
    throw Failure(failure_code::bundleNoReference, Failure::kNoReference);
  // A reference is a short code the user reads out to support: anything longer, or holding a
  // line break or other control character, is not one (a 3 MiB one froze the window).
  std::string code = reference->get<std::string>();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!code.empty() && blank(code.back())) code.pop_back();
  // Blanks go from both ends before the checks, so " AB-12\r\n" becomes "AB-12", while a line
  // break in the middle stays and is refused.
  code.erase(code.begin(), std::find_if_not(code.begin(), code.end(), blank));
  const bool readable = !code.empty() && code.size() <= kMaxReferenceChars &&
                        std::none_of(code.begin(), code.end(), [](char c) {
                          // Without the cast, bytes of non-ASCII UTF-8 text would be negative
                          // where char is signed and would pass for control characters.
                          return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                        });
  if (!readable) throw Failure(failure_code::bundleNoReference, Failure::kNoReference);
  co_return code;
}

}  // namespace lanternwick
