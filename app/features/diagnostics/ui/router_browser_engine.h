#pragma once

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace lanternwick {

// The name start of the router browser's private folder in the system's temporary folder; a
// start removes those an earlier run left behind.
inline constexpr const char* kRouterProfileFolderPrefix = "lanternwick-router-";

class HttpClient;

// The browser the router review drives. Two exist: the system's embedded web view, in which the
// user signs in and navigates by hand, and the text reader, which only fetches the router's pages
// and shows them as text where this build has no embedded web view. Which one a dialog gets is
// decided by makeRouterBrowserEngine alone.
class RouterBrowserEngine {
 public:
  // What the browser reports while it runs; each is called on the UI thread.
  struct Events {
    std::function<void(std::string)> address;  // the page in view
    std::function<void(bool)> loading;         // a page load runs
    std::function<void()> loadFailed;          // a load failed (a cancelled load is no failure)
  };

  virtual ~RouterBrowserEngine() = default;

  // A real browser (pages run, sign-in works); false: the text reader.
  virtual bool embedded() const = 0;
  // Prepares the browser: its own user-data folder, pop-up windows and permission requests
  // denied, cookies cleared, `events` subscribed. Throws when the browser cannot start.
  virtual QCoro::Task<void> initialise(Events events) = 0;
  // The browser's view; the review dialog puts it into its layout (and so owns it) once
  // initialised.
  virtual QWidget* view() = 0;
  // Starts loading `address`; progress and failure come as events.
  virtual void load(const std::string& address) = 0;
  // What the review may read of the page in view, as JSON text: {"origin", "title", "text",
  // "choices": [{"label", "choice"}], "truncated"}. Throws when the page cannot be read.
  virtual QCoro::Task<std::string> readPage() = 0;
  // Drops the subscriptions, clears cookies and cache and lets the view go; called once, when the
  // dialog goes away. Throws on a failure (the rest is done anyway).
  virtual void release() = 0;
};

// The browser for one review dialog: the embedded web view where this build and system have
// one, otherwise the text reader over `http` (none: a client of its own).
std::unique_ptr<RouterBrowserEngine> makeRouterBrowserEngine(std::shared_ptr<HttpClient> http);

// The same with the embedded browser's module at `module` (router_browser_module.h): the text
// reader when that file is absent, cannot be loaded or cannot start a browser, or when this
// process cannot run one. Loaded on the first call that needs it and kept.
std::unique_ptr<RouterBrowserEngine> makeRouterBrowserEngine(std::shared_ptr<HttpClient> http,
                                                             const std::filesystem::path& module);

// Where this build keeps the embedded browser's module: beside the application code. Empty where
// the build has none (Windows).
std::filesystem::path routerBrowserModulePath();

// The text reader, whatever this build has (tests and the fallback).
std::unique_ptr<RouterBrowserEngine> makeRouterTextReader(std::shared_ptr<HttpClient> http);

}  // namespace lanternwick
