/*
 * Parses the address strictly, then returns it unchanged or returns an empty string. An address
 * with user info is refused whatever its scheme.
 */
#include "app/net/backend_address.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace lanternwick {

std::string usableBackendBaseUrl(const std::string& address, bool allowLoopbackHttp) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return {};
  if (url.scheme() == QStringLiteral("https")) return address;
  if (url.scheme() != QStringLiteral("http") || !allowLoopbackHttp) return {};
  const QString host = url.host();
  // QHostAddress reads numeric addresses and looks up no names, so localhost needs its own
  // comparison.
  if (host == QStringLiteral("localhost") || QHostAddress(host).isLoopback()) return address;
  return {};
}

}  // namespace lanternwick
