/*
 * Fetches pages of one router origin, turns them into plain text and a link list, and keeps the
 * last reading for readPage(). load() fixes the origin, and fetch() does the work for both load()
 * and openLink(): it follows redirects itself, gathers style sheets and has the page parsed on a
 * worker thread. initialise() has to come first, as fetch() needs both widgets to show a result. A
 * suspended fetch can outlive the reader, so it tests alive_ after each wait before it touches a
 * member.
 */
#include "app/features/diagnostics/ui/router_text_reader.h"

#include "app/core/background_work.h"
#include "app/core/worker_pool.h"
#include "app/features/diagnostics/router_page_evidence.h"
#include "app/net/http_client.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QUrl>

#include <stdexcept>

namespace lanternwick {
namespace {

constexpr int kTextReaderRedirects = 5;
constexpr qint64 kTextReaderPageBytes = 2 * 1024 * 1024;
constexpr qint64 kTextReaderSheetBytes = 512 * 1024;

}  // namespace

RouterTextReader::RouterTextReader(std::shared_ptr<HttpClient> http) : http_(std::move(http)) {
  if (!http_) http_ = std::make_shared<HttpClient>();
}

RouterTextReader::~RouterTextReader() {
  *alive_ = false;
}

QCoro::Task<void> RouterTextReader::initialise(Events events) {
  events_ = std::move(events);
  view_ = new QWidget;
  view_->setObjectName(QStringLiteral("router-review-view"));
  auto* layout = new QHBoxLayout(view_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  // The page as plain text: nothing of it is interpreted, run or loaded.
  page_ = new QPlainTextEdit;
  page_->setObjectName(QStringLiteral("router-review-page"));
  page_->setReadOnly(true);
  page_->setUndoRedoEnabled(false);
  links_ = new QListWidget;
  links_->setObjectName(QStringLiteral("router-review-links"));
  links_->setFixedWidth(280);
  QObject::connect(links_, &QListWidget::itemActivated, view_, [this](QListWidgetItem* item) {
    if (fetching_) return;
    startDetached(openLink(item->data(Qt::UserRole).toString().toStdString()));
  });
  layout->addWidget(page_, 1);
  layout->addWidget(links_);
  co_return;
}

QWidget* RouterTextReader::view() {
  return view_;
}

void RouterTextReader::load(const std::string& address) {
  // Set before the fetch starts, because redirects and links are compared with it. An address
  // without a web origin leaves it empty, and fetch() then reports failure without sending
  // anything.
  origin_ = routerWebOrigin(address);
  startDetached(fetch(address));
}

QCoro::Task<void> RouterTextReader::openLink(std::string address) {
  // The test for an unset origin_ is not redundant: two empty optionals compare equal, so an
  // address without an origin would otherwise pass.
  if (fetching_ || !origin_ || routerWebOrigin(address) != origin_) co_return;
  auto fetching = fetch(std::move(address));
  co_await std::move(fetching);
}

QCoro::Task<void> RouterTextReader::fetch(std::string address) {
  if (!origin_) {
    if (events_.loadFailed) events_.loadFailed();
    co_return;
  }
  // Held in the coroutine's frame, as alive_ itself cannot be read once the reader is destroyed.
  // An expired pointer means destroyed; a false value also covers a reader that was released but
  // still exists.
  const std::weak_ptr<bool> alive = alive_;
  fetching_ = true;
  if (events_.loading) events_.loading(true);
  std::optional<RouterPageRead> read;
  std::string shown = address;
  try {
    // Hops 0 to 5 make six requests at most, so five redirects are followed. If the sixth answer
    // redirects too, the loop ends with read empty and the load counts as failed.
    for (int hop = 0; hop <= kTextReaderRedirects; ++hop) {
      HttpRequest request;
      request.url = QUrl(QString::fromStdString(shown));
      request.timeout = std::chrono::seconds(10);
      request.throwOnHttpError = false;
      request.maxBodyBytes = kTextReaderPageBytes;
      request.headers.emplace_back(QByteArrayLiteral("Accept"),
                                   QByteArrayLiteral("text/html,application/xhtml+xml"));
      auto sending = http_->send(std::move(request));
      const HttpResponse response = co_await std::move(sending);
      if (alive.expired() || !*alive.lock()) co_return;
      const auto location = response.header("location");
      if (response.statusCode >= 300 && response.statusCode < 400 && location) {
        // A relative location is resolved against the page that sent it: at /a/b, "login" becomes
        // /a/login.
        const QUrl next = QUrl(QString::fromStdString(shown))
                              .resolved(QUrl(QString::fromUtf8(*location).trimmed()));
        const std::string nextText = next.toString().toStdString();
        // A redirect off the loaded origin is never followed.
        if (routerWebOrigin(nextText) != origin_) break;
        shown = nextText;
        continue;
      }
      const std::string html = response.body.toStdString();
      // The page's linked style sheets on its own origin, so that text they hide stays out.
      std::string sheets;
      for (const std::string& sheet : routerPageStyleLinks(html, shown)) {
        HttpRequest styleRequest;
        styleRequest.url = QUrl(QString::fromStdString(sheet));
        styleRequest.timeout = std::chrono::seconds(10);
        styleRequest.throwOnHttpError = false;
        styleRequest.maxBodyBytes = kTextReaderSheetBytes;
        auto fetchingSheet = http_->send(std::move(styleRequest));
        const HttpResponse sheetResponse = co_await std::move(fetchingSheet);
        if (alive.expired() || !*alive.lock()) co_return;
        // A sheet with another status is skipped, but a send that throws ends in the catch below
        // and fails the whole load.
        if (sheetResponse.statusCode == 200) sheets += sheetResponse.body.toStdString() + "\n";
      }
      // Reading a hostile page and sheet may take a while: on a worker thread, so the screen
      // stays live; only plain values cross back.
      auto reading = runOnWorker([html, shown, sheets = std::move(sheets)] {
        return readRouterPage(html, shown, sheets);
      });
      RouterPageRead done = co_await reading;
      if (alive.expired() || !*alive.lock()) co_return;
      read = std::move(done);
      break;
    }
  } catch (...) {
    read.reset();
  }
  if (alive.expired() || !*alive.lock()) co_return;
  // The earlier returns leave this set, which does not matter: they are taken only after release
  // or destruction.
  fetching_ = false;
  if (read && page_ && links_) {
    read_ = std::move(read);
    QString text = QString::fromStdString(read_->record.value("text", std::string()));
    for (const auto& choice : read_->record["choices"]) {
      // A choice labelled "Guest network" with the value "on" adds the line "Guest network: on".
      text += QLatin1Char('\n') + QString::fromStdString(choice.value("label", std::string())) +
              QStringLiteral(": ") + QString::fromStdString(choice.value("choice", std::string()));
    }
    page_->setPlainText(text);
    links_->clear();
    for (const auto& link : read_->links) {
      auto* item = new QListWidgetItem(QString::fromStdString(link.text), links_);
      // The activation handler reads the address back from this role, so both places must use the
      // same one.
      item->setData(Qt::UserRole, QString::fromStdString(link.address));
      item->setToolTip(QString::fromStdString(link.address));
    }
    if (events_.address) events_.address(shown);
  } else if (events_.loadFailed) {
    // The previous page's text, links and read_ stay as they were.
    events_.loadFailed();
  }
  if (events_.loading) events_.loading(false);
}

QCoro::Task<std::string> RouterTextReader::readPage() {
  if (!read_) throw std::runtime_error("no page is open");
  co_return read_->record.dump();
}

// Clearing the flag makes a waiting fetch return at its next check. Nothing sets it again, so a
// released reader cannot complete another load.
void RouterTextReader::release() {
  // Nothing is kept: no cookies, no cache. The view goes with the dialog.
  events_ = {};
  *alive_ = false;
  read_.reset();
}

std::unique_ptr<RouterBrowserEngine> makeRouterTextReader(std::shared_ptr<HttpClient> http) {
  return std::make_unique<RouterTextReader>(std::move(http));
}

}  // namespace lanternwick
