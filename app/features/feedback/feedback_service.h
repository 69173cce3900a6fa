#pragma once

#include "app/features/identity/desktop_billing_identity_store.h"

#include <QByteArray>
#include <QCoroTask>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace lanternwick {

// The backend answered the feedback with a status outside 200 to 299.
class FeedbackException : public std::runtime_error {
 public:
  FeedbackException();
};

// Sends a short report, optionally with a screenshot of the window, to "/api/feedback" of the
// maker's backend with the installation's identity headers (no application key). The feedback
// button owns one while it is shown and disposes of it when it goes. Nothing is retried or
// queued. UI thread only.
class FeedbackService {
 public:
  static constexpr const char* kPath = "/api/feedback";

  struct Timeouts {
    // Until the reply's status line and header fields have arrived (the upload included).
    std::chrono::milliseconds reply{20'000};
    // Then for the reply's body.
    std::chrono::milliseconds body{10'000};
  };

  // `identityStore` is the process's one store (the one the other backend clients use).
  FeedbackService(std::string baseUrl, std::shared_ptr<DesktopBillingIdentityStore> identityStore);
  FeedbackService(std::string baseUrl, std::shared_ptr<DesktopBillingIdentityStore> identityStore,
                  Timeouts timeouts);
  // Closes the HTTP client: a request still running fails.
  virtual ~FeedbackService();
  FeedbackService(const FeedbackService&) = delete;
  FeedbackService& operator=(const FeedbackService&) = delete;

  // True when the report was accepted and, with a screenshot, the reply confirms the screenshot
  // too; false when the report was accepted without its screenshot. The text goes as written:
  // trimmed, and a blank one is replaced by a note that the report holds only a screenshot.
  // Throws FeedbackException for a status outside 200 to 299; the identity store's failure, an
  // HttpFailure (network, time-out, the service disposed) or the reply's JSON failure otherwise.
  virtual QCoro::Task<bool> send(std::string screenName, std::optional<QByteArray> screenshotPng,
                                 std::string text);

  // Closes the HTTP client; a send still running fails, and later sends fail at once.
  virtual void dispose();

 protected:
  // For stand-ins that replace `send` and `dispose`: sends nothing.
  FeedbackService();

 private:
  struct State;
  // Shared with the sends in flight, so that none of them touches this object after a wait.
  std::shared_ptr<State> state_;
};

}  // namespace lanternwick
