/*
 * Runs connection tests through a ConnectionTestService whose results are completed by two readers
 * owned here. Small coroutines translate what the readers return into the types the service
 * expects, and the runner keeps at most one progress listener registered.
 */
#include "app/session/connection_test_adapters.h"

namespace lanternwick {
namespace {

QCoro::Task<ConnectionLinkDetail> readLink(LinkDetailReader* reader) {
  const LinkDetail link = co_await reader->read();
  // The values are matched by position, so their order must follow the fields of
  // ConnectionLinkDetail.
  co_return ConnectionLinkDetail{link.interfaceType, link.band,    link.channelWidthMhz,
                                 link.noiseDbm,      link.phyMode, link.signalDbm,
                                 link.txRateMbps};
}

QCoro::Task<ConnectionNetworkIdentity> readIdentity(NetworkIdentityService* service) {
  const NetworkIdentity identity = co_await service->identify();
  co_return ConnectionNetworkIdentity{std::string(networkInterfaceTypeName(identity.type)),
                                      identity.fingerprint};
}

}  // namespace

ConnectionTestServiceRunner::ConnectionTestServiceRunner(ConnectionTestServiceOptions options,
                                                         DesktopCommandRunner& runner)
    : linkReader_(
          std::make_unique<LinkDetailReader>(runner, LinkDetailReader::kDefaultCommandTimeout)),
      identity_(std::make_unique<NetworkIdentityService>(runner)) {
  // The callbacks hold plain pointers to the readers. The class declares the readers before
  // service_, so the service is destroyed first and its callbacks do not outlive them. Callbacks
  // already set in the options are overwritten.
  LinkDetailReader* link = linkReader_.get();
  NetworkIdentityService* identity = identity_.get();
  options.enricher.readLinkDetail = [link] { return readLink(link); };
  options.enricher.readNetworkIdentity = [identity] { return readIdentity(identity); };
  service_ = std::make_unique<ConnectionTestService>(std::move(options));
}

ConnectionTestServiceRunner::~ConnectionTestServiceRunner() {
  if (listenerId_) service_->removeProgressListener(*listenerId_);
}

QCoro::Task<ConnectionTestResult> ConnectionTestServiceRunner::run(ConnectionTestConfig config) {
  return service_->run(std::move(config));
}

void ConnectionTestServiceRunner::setProgressListener(ProgressListener listener) {
  // Removing the earlier listener first makes this a replacement, so progress is not reported
  // twice.
  if (listenerId_) service_->removeProgressListener(*listenerId_);
  listenerId_ = service_->addProgressListener(std::move(listener));
}

}  // namespace lanternwick
