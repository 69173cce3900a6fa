#pragma once

#include "app/features/diagnostics/router_page_evidence.h"
#include "app/features/diagnostics/ui/router_browser_engine.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;

namespace lanternwick {

class HttpClient;
class KitButton;
class LinearProgress;
class StyledText;

// How the review browser reaches the router and checks the text the user attaches.
struct RouterReviewEnvironment {
  // The address field's first value; "192.168.1.1" when none.
  std::optional<std::string> initialAddress;
  // The opener's redaction (the AI doctor's machine redactor); the reviewed text passes through
  // it before and after the user edits it. None: the machine redactor of this build is used.
  EvidenceRedaction redact;
  // The text reader's client where the text reader is used; none: a client of its own.
  std::shared_ptr<HttpClient> http;
  // Makes the dialog's browser; none: the one this system has (makeRouterBrowserEngine).
  std::function<std::unique_ptr<RouterBrowserEngine>()> makeEngine;
  // Shows the evidence for editing and answers the edited text, or none when cancelled. None:
  // the kit's dialog with an editable field.
  std::function<QCoro::Task<std::optional<std::string>>(QPointer<QWidget>, std::string)> confirm;
};

// The home router's own configuration pages in a browser of their own: the user opens the router,
// signs in and navigates by hand, then asks for a review of the page in view. The review reads
// only the visible text and the named toggles and selections of a page on the chosen private
// router origin, redacts it and lets the user edit it before it is attached. Where this system
// has no embedded browser, the pages are shown as text and the dialog says signing in is not
// possible here.
class RouterReviewBrowser : public QWidget {
 public:
  RouterReviewBrowser(RouterReviewEnvironment environment,
                      std::function<void(std::optional<std::string>)> close,
                      QWidget* parent = nullptr);
  ~RouterReviewBrowser() override;

  QLineEdit* addressField() const { return address_; }
  // The dialog's browser (its view is shown once `ready`).
  RouterBrowserEngine* engine() const { return engine_.get(); }
  QString errorText() const;
  const std::optional<std::string>& currentAddress() const { return current_; }
  bool busy() const { return busy_; }
  bool loading() const { return loading_; }
  bool ready() const { return ready_; }
  // The browser is ready and idle, and its page is on the chosen router's origin.
  bool canReview() const;

  // Open router (the button and the address field call it) and Review page.
  QCoro::Task<void> openRouter();
  QCoro::Task<void> reviewPage();

 private:
  void setError(std::optional<std::string> text);
  void refresh();
  void release();

  RouterReviewEnvironment env_;
  std::function<void(std::optional<std::string>)> close_;
  std::unique_ptr<RouterBrowserEngine> engine_;
  std::optional<std::string> router_;   // the chosen router address
  std::optional<std::string> current_;  // the page in view, as the browser reports it
  bool ready_ = false;
  bool busy_ = false;
  bool loading_ = false;
  bool released_ = false;
  QLineEdit* address_ = nullptr;
  KitButton* open_ = nullptr;
  KitButton* review_ = nullptr;
  LinearProgress* progress_ = nullptr;
  StyledText* pageAddress_ = nullptr;
  StyledText* error_ = nullptr;
  StyledText* hint_ = nullptr;
  QWidget* viewHost_ = nullptr;
};

// Shows the review browser as a dialog over `context`; the reviewed text, or none when closed.
QCoro::Task<std::optional<std::string>> showRouterReviewBrowser(
    QPointer<QWidget> context, RouterReviewEnvironment environment);

}  // namespace lanternwick
