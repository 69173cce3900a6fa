#pragma once

#include "app/features/diagnostics/router_page_evidence.h"
#include "app/features/diagnostics/router_page_reader.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;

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
  // Fetches the router's pages; none: a client of its own.
  std::shared_ptr<HttpClient> http;
  // Shows the evidence for editing and answers the edited text, or none when cancelled. None:
  // the kit's dialog with an editable field.
  std::function<QCoro::Task<std::optional<std::string>>(QPointer<QWidget>, std::string)> confirm;
};

// Opens the home router's own pages and reviews the page in view. The page is untrusted: it is
// fetched as HTML and only read, never run (no scripts, no forms, no cookies kept), shown as plain
// text with its links to the same router; only pages of the chosen private router origin are
// fetched, redirects included. "Review page" turns the page's visible text and named switches
// into redacted evidence that the user edits before it is attached.
class RouterReviewBrowser : public QWidget {
 public:
  RouterReviewBrowser(RouterReviewEnvironment environment,
                      std::function<void(std::optional<std::string>)> close,
                      QWidget* parent = nullptr);

  QLineEdit* addressField() const { return address_; }
  QListWidget* linkList() const { return links_; }
  QPlainTextEdit* pageView() const { return page_; }
  QString errorText() const;
  const std::optional<std::string>& currentAddress() const { return current_; }
  bool busy() const { return busy_; }
  // The page in view is the chosen router's, and nothing is loading.
  bool canReview() const;

  // Open router (the button and the address field call it), follow a link of the page, review.
  QCoro::Task<void> openRouter();
  QCoro::Task<void> openLink(std::string address);
  QCoro::Task<void> reviewPage();

 private:
  QCoro::Task<void> load(std::string address);
  void setError(std::optional<std::string> text);
  void refresh();

  RouterReviewEnvironment env_;
  std::function<void(std::optional<std::string>)> close_;
  std::optional<std::string> router_;   // the chosen router address
  std::optional<std::string> current_;  // the page in view
  std::optional<RouterPageRead> read_;
  bool busy_ = false;
  QLineEdit* address_ = nullptr;
  KitButton* open_ = nullptr;
  KitButton* review_ = nullptr;
  LinearProgress* progress_ = nullptr;
  StyledText* pageAddress_ = nullptr;
  StyledText* error_ = nullptr;
  StyledText* hint_ = nullptr;
  QPlainTextEdit* page_ = nullptr;
  QListWidget* links_ = nullptr;
};

// Shows the review browser as a dialog over `context`; the reviewed text, or none when closed.
QCoro::Task<std::optional<std::string>> showRouterReviewBrowser(
    QPointer<QWidget> context, RouterReviewEnvironment environment);

}  // namespace lanternwick
