#pragma once

#include "app/features/reports/report_logo.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

class HttpClient;

// Fetches a brand's logo at export time so the HTML page can carry it embedded and opening the
// page fetches nothing. Only an https address is asked; the answer is kept only when it is a
// 2xx PNG, JPEG or GIF of at most 512 KiB that arrives within the time-out (no redirects are
// followed). Anything else gives no logo, and the report goes out without one.
class ReportLogoFetcher {
 public:
  struct Options {
    std::chrono::milliseconds timeout{10000};
    // Tests serve the logo over plain HTTP on loopback.
    bool allowLoopbackHttp = false;
  };

  ReportLogoFetcher();
  explicit ReportLogoFetcher(Options options);
  ~ReportLogoFetcher();

  QCoro::Task<std::optional<ReportLogo>> fetch(std::string url);

 private:
  Options options_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace lanternwick
