#include "app/features/diagnostics/ui/router_web_engine.h"

#include "app/core/path_text.h"
#include "app/core/signal_wait.h"
#include "app/platform/private_temp_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace lanternwick {

// Reads the visible text and the named toggles and selections of the page, as JSON text. Text
// counts only when its element and every ancestor are shown (no display none, visibility hidden
// or collapse, opacity 0, as the page's style sheets compute them) and have a layout box, and it
// is not inside a script, style, form field, template, editable element or one marked hidden.
// Field values of text and password inputs, cookies and storage are never touched.
const char* const kRouterPageScript = R"JS((() => {
  const MAX_NODES = 3000, MAX_CHARS = 10000, MAX_LINE = 500, MAX_FIELDS = 100;
  const excluded = 'script,style,noscript,template,input,select,option,optgroup,textarea,' +
                   '[hidden],[aria-hidden="true"]';
  const shown = new Map();
  const styledShown = (el) => {
    if (shown.has(el)) return shown.get(el);
    const s = getComputedStyle(el);
    let ok = !(s.display === 'none' || s.visibility === 'hidden' ||
               s.visibility === 'collapse' || Number(s.opacity) === 0);
    if (ok && el.parentElement) ok = styledShown(el.parentElement);
    shown.set(el, ok);
    return ok;
  };
  const visible = (el) => !!el && !el.closest(excluded) && !el.isContentEditable &&
                          styledShown(el) && el.getClientRects().length > 0;
  const lines = [];
  let chars = 0, visited = 0, truncated = false;
  if (document.body) {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (visited >= MAX_NODES || chars >= MAX_CHARS) { truncated = true; break; }
      ++visited;
      if (!visible(node.parentElement)) continue;
      const line = node.nodeValue.replace(/\s+/g, ' ').trim().slice(0, MAX_LINE);
      if (!line) continue;
      lines.push(line);
      chars += line.length + 1;
    }
    if (visited >= MAX_NODES || chars >= MAX_CHARS) truncated = true;
  }
  const secret = /password|passphrase|secret|token|key|credential/i;
  const choices = [];
  const fields = Array.from(document.querySelectorAll(
      'select, input[type="checkbox" i], input[type="radio" i]')).slice(0, MAX_FIELDS);
  for (const field of fields) {
    const s = getComputedStyle(field);
    if (s.display === 'none' || s.visibility !== 'visible') continue;
    if (field.getClientRects().length === 0) continue;
    if (field.closest('[hidden],[aria-hidden="true"]') || field.isContentEditable) continue;
    const label = Array.from(field.labels || []).map((l) => l.innerText).join(' ')
                      .trim().slice(0, 200);
    if (!label || secret.test(label)) continue;
    const choice = field.tagName === 'SELECT'
        ? Array.from(field.selectedOptions).map((o) => o.text.trim().slice(0, 100)).join(', ')
        : (field.checked ? 'on' : 'off');
    choices.push({label, choice});
  }
  return JSON.stringify({
    origin: location.origin,
    title: String(document.title || '').slice(0, 200),
    text: lines.join('\n').slice(0, MAX_CHARS),
    choices,
    truncated,
  });
})())JS";

namespace {

constexpr auto kRouterScriptLimit = std::chrono::seconds(30);
constexpr auto kRouterBlankLimit = std::chrono::seconds(10);

// The process's one router profile and its folder; made on the first open, gone with the
// application.
struct RouterProfileMemo {
  QWebEngineProfile* profile = nullptr;
  std::filesystem::path folder;
  // Keeps another process's clean-up of left folders away from this one while it is in use.
  PrivateTempFolderHold hold;
};

RouterProfileMemo& routerProfileMemo() {
  static RouterProfileMemo memo;
  return memo;
}

// Runs before Qt WebEngine's own clean-up (post routines run newest first): the profile goes
// while the browser's context still exists, then its folder.
void dropRouterProfile() {
  auto& memo = routerProfileMemo();
  delete memo.profile;
  memo.profile = nullptr;
  memo.hold.release();
  if (!memo.folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(memo.folder, ignored);
    memo.folder.clear();
  }
}

QWebEngineProfile* preparedRouterProfile() {
  auto& memo = routerProfileMemo();
  if (memo.profile) return memo.profile;
  // A run that ended without its clean-up (killed) left its folder, with the page's storage.
  const std::filesystem::path temp = pathFromQString(QDir::tempPath());
  removeLeftPrivateTempFolders(temp, kRouterProfileFolderPrefix);
  // Throws when the folder cannot be made: nothing is memoised, so the next open tries again.
  const std::filesystem::path folder = createPrivateTempFolder(temp, kRouterProfileFolderPrefix);
  PrivateTempFolderHold hold;
  try {
    hold = PrivateTempFolderHold(folder);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    throw;
  }
  auto* profile = new QWebEngineProfile(QStringLiteral("lanternwick-router"));
  profile->setPersistentStoragePath(pathToQString(folder / "profile"));
  profile->setCachePath(pathToQString(folder / "cache"));
  // Cookies stay in memory, and no HTTP cache is kept at all: nothing of a sign-in outlives the
  // process, and there is no cache to clear.
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile->setHttpCacheType(QWebEngineProfile::NoCache);
  profile->setSpellCheckEnabled(false);
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                   [](QWebEngineDownloadRequest* download) { download->cancel(); });
  memo.profile = profile;
  memo.folder = folder;
  memo.hold = std::move(hold);
  qAddPostRoutine(dropRouterProfile);
  return profile;
}

// The router's page: no pop-up windows, no console output of the page in our logs.
class RouterReviewPage : public QWebEnginePage {
 public:
  RouterReviewPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

 protected:
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {}
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    // The user navigates freely on the web, but never to local files or other schemes.
    if (!isMainFrame) return true;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           url.toString() == QLatin1String("about:blank");
  }
};

// Chromium's error code for a load that was stopped or replaced by another.
constexpr int kChromiumAborted = -3;

}  // namespace
}  // namespace lanternwick

// Qt's own setter of the process's shared OpenGL context (exported by Qt Gui, declared in its
// private headers only).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace lanternwick {
namespace {

// The program draws with the raster engine alone and loads Qt WebEngine only once the application
// exists (with the first review), too late for the OpenGL context Qt would share with Chromium.
// So Chromium composites in software and Qt Quick, which shows its frames in the view, uses its
// software renderer: the browser draws without OpenGL, and no GL driver is loaded for it at start.
// Qt WebEngine 6.4 still reads the format of the process's shared context when its first profile
// starts (and crashes where there is none): a context that is never created stands in, kept for
// the process's life as Qt keeps its own. Runs once, before the first page or profile exists.
void prepareRouterWebEngineGraphics() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  if (!QOpenGLContext::globalShareContext()) qt_gl_set_global_share_context(new QOpenGLContext);
}

}  // namespace

std::optional<std::filesystem::path> routerBrowserDataFolder() {
  const auto& memo = routerProfileMemo();
  if (!memo.profile) return std::nullopt;
  return memo.folder;
}

RouterWebEngine::RouterWebEngine() {
  prepareRouterWebEngineGraphics();
}

RouterWebEngine::~RouterWebEngine() {
  delete view_.data();
}

QWebEnginePage* RouterWebEngine::page() const {
  return page_;
}

QCoro::Task<void> RouterWebEngine::initialise(Events events) {
  QWebEngineProfile* profile = preparedRouterProfile();
  view_ = new QWebEngineView;
  view_->setObjectName(QStringLiteral("router-review-view"));
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  auto* page = new RouterReviewPage(profile, view_);
  page_ = page;
  QWebEngineSettings* settings = page->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
  // Every permission request is answered with no.
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                     page->setFeaturePermission(origin, feature,
                                                QWebEnginePage::PermissionDeniedByUser);
                   });
  QObject::connect(page, &QWebEnginePage::fileSystemAccessRequested, page,
                   [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  QObject::connect(page, &QWebEnginePage::registerProtocolHandlerRequested, page,
                   [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
  QObject::connect(page, &QWebEnginePage::selectClientCertificate, page,
                   [](QWebEngineClientCertificateSelection selection) { selection.selectNone(); });
  // A certificate error is never bypassed: the load fails and says so.
  QObject::connect(page, &QWebEnginePage::certificateError, page,
                   [](const QWebEngineCertificateError& error) {
                     auto refused = error;
                     refused.rejectCertificate();
                   });
  view_->setPage(page);
  // The browser is ready once its first, empty page has loaded: a page's very first navigation
  // can otherwise stall before it asks the network for anything.
  {
    QPointer<QWebEnginePage> blank(page);
    SignalWait ready(kRouterBlankLimit);
    ready.wakeOn(page, &QWebEnginePage::loadFinished);
    page->setUrl(QUrl(QStringLiteral("about:blank")));
    co_await ready;
    if (!blank) throw std::runtime_error("the router browser went while it started");
  }
  profile->cookieStore()->deleteAllCookies();

  QObject::connect(page, &QWebEnginePage::urlChanged, page, [events](const QUrl& url) {
    if (events.address) events.address(url.toString(QUrl::FullyEncoded).toStdString());
  });
  QObject::connect(page, &QWebEnginePage::loadingChanged, page,
                   [events](const QWebEngineLoadingInfo& info) {
                     if (events.loading)
                       events.loading(info.status() == QWebEngineLoadingInfo::LoadStartedStatus);
                     if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                         info.errorCode() != kChromiumAborted && events.loadFailed) {
                       events.loadFailed();
                     }
                   });
  co_return;
}

QWidget* RouterWebEngine::view() {
  return view_;
}

void RouterWebEngine::load(const std::string& address) {
  if (!page_) throw std::runtime_error("the router browser is not ready");
  page_->load(QUrl(QString::fromStdString(address)));
}

QCoro::Task<std::string> RouterWebEngine::readPage() {
  if (!page_) throw std::runtime_error("the router browser is not ready");
  auto result = std::make_shared<std::optional<QString>>();
  // The callback ends the wait by deleting the relay; the wait also ends when the page goes.
  QPointer<QObject> relay = new QObject;
  SignalWait wait(kRouterScriptLimit);
  wait.watch(relay);
  wait.watch(page_);
  page_->runJavaScript(QString::fromUtf8(kRouterPageScript), QWebEngineScript::ApplicationWorld,
                       [result, relay](const QVariant& value) {
                         *result =
                             value.typeId() == QMetaType::QString ? value.toString() : QString();
                         delete relay.data();
                       });
  co_await wait;
  delete relay.data();
  if (!*result || (*result)->isEmpty()) throw std::runtime_error("the page could not be read");
  co_return (*result)->toStdString();
}

void RouterWebEngine::release() {
  std::vector<std::string> failures;
  if (page_) {
    QObject::disconnect(page_, &QWebEnginePage::urlChanged, nullptr, nullptr);
    QObject::disconnect(page_, &QWebEnginePage::loadingChanged, nullptr, nullptr);
    QWebEngineProfile* profile = page_->profile();
    try {
      profile->cookieStore()->deleteAllCookies();
    } catch (const std::exception& e) {
      failures.emplace_back(e.what());
    }
  }
  // The page is the view's child: both go now, so no page outlives the dialog.
  delete view_.data();
  if (!failures.empty()) throw std::runtime_error(failures.front());
}

}  // namespace lanternwick
