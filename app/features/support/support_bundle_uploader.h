#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace lanternwick {

class HttpClient;

// A bundle that did not reach support: its code ("ERR_BUNDLE_…"), which screens word in their
// language, and the English sentence that logs and bundles keep.
class SupportBundleUploadException : public std::runtime_error {
 public:
  SupportBundleUploadException(std::string code, const std::string& message)
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

  static constexpr const char* kInvalidAddress = "The support upload address is not valid.";
  static constexpr const char* kTooLarge =
      "This support bundle is too large to send. Please attach it to an email instead.";
  static constexpr const char* kUnreadable =
      "The support bundle could not be read. Try creating a new one.";
  static constexpr const char* kUnreachable =
      "Could not reach support. Check your connection, or attach the file to an email instead.";
  static constexpr const char* kRateLimited =
      "Too many bundles sent from this connection. Try again in a minute.";
  static constexpr const char* kNoReference =
      "Support accepted the bundle but did not return a reference code.";
  static std::string notAccepted(int status);

 private:
  std::string code_;
};

// Sends a written bundle to the support-intake service ("/bundle", https) as it is on disk, with
// no identity and no application key, and returns the reference code support answers with.
class SupportBundleUploader {
 public:
  static constexpr std::uintmax_t kMaxBytes = 1'048'576;
  // The longest support reference accepted from the intake.
  static constexpr std::size_t kMaxReferenceChars = 64;

  // `allowLoopbackHttp`: development builds also accept http on the loopback interface.
  explicit SupportBundleUploader(std::string intakeUrl, bool allowLoopbackHttp = false,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  virtual ~SupportBundleUploader();
  SupportBundleUploader(const SupportBundleUploader&) = delete;
  SupportBundleUploader& operator=(const SupportBundleUploader&) = delete;

  // Throws SupportBundleUploadException with one of its sentences, or the JSON decoder's failure
  // for a reply body that is not JSON at all.
  virtual QCoro::Task<std::string> upload(std::string path);
  // Whether this build has somewhere to send a bundle at all: a build without a support-intake
  // address (or with one it may not use) should not offer to send.
  virtual bool canSend() const;

 protected:
  // For stand-ins in tests that replace `upload`.
  SupportBundleUploader();

 private:
  bool addressAllowed() const;

  std::string intakeUrl_;
  bool allowLoopbackHttp_ = false;
  std::chrono::milliseconds timeout_{20'000};
  std::unique_ptr<HttpClient> client_;
};

}  // namespace lanternwick
