#pragma once

#include "app/features/diagnostics/router_page_reader.h"
#include "app/features/diagnostics/ui/router_browser_engine.h"

#include <QPointer>

#include <optional>

class QListWidget;
class QPlainTextEdit;

namespace lanternwick {

// The review's browser where no embedded web view exists: the router's pages are fetched with
// GET and only read, never run (no scripts, no forms, no cookies kept), shown as plain text with
// their links to the same router. Only pages of the origin last loaded are fetched, redirects
// included. Nobody can sign in here; the dialog says so.
class RouterTextReader : public RouterBrowserEngine {
 public:
  explicit RouterTextReader(std::shared_ptr<HttpClient> http);
  ~RouterTextReader() override;

  bool embedded() const override { return false; }
  QCoro::Task<void> initialise(Events events) override;
  QWidget* view() override;
  void load(const std::string& address) override;
  QCoro::Task<std::string> readPage() override;
  void release() override;

  // Follows a link of the page (the link list calls it); addresses off the loaded origin are
  // never fetched. Completes when the page is read or the load failed.
  QCoro::Task<void> openLink(std::string address);
  QPlainTextEdit* pageView() const { return page_; }
  QListWidget* linkList() const { return links_; }

 private:
  QCoro::Task<void> fetch(std::string address);

  std::shared_ptr<HttpClient> http_;
  Events events_;
  std::optional<std::string> origin_;  // of the address last loaded
  std::optional<RouterPageRead> read_;
  bool fetching_ = false;
  QPointer<QWidget> view_;
  QPlainTextEdit* page_ = nullptr;
  QListWidget* links_ = nullptr;
  // Ends fetches that complete after the reader went.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
