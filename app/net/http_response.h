#pragma once

#include "app/net/http_request.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace lanternwick {

struct HttpResponse {
  int statusCode = 0;
  HttpHeaders headers;         // names in lower case
  QByteArray body;             // empty when a download sink took the body
  qint64 bodyBytes = 0;        // body bytes received, also those given to a sink
  bool stoppedBySink = false;  // the sink ended the body early

  // The first field of that name, compared without regard to case.
  std::optional<QByteArray> header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
      if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
  }
};

}  // namespace lanternwick
