// Route and IP interface change notifications (Win32 only, no Qt). The system calls back on a
// thread of its own; the callbacks only post a message to a hidden message-only window created
// on the UI thread, whose window procedure (run by the UI thread's message loop) reports it.
#include "host/platform/network_change_notifier.h"

// The IP Helper headers need winsock2 and windows before them.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include "host/platform/win32_sink_window.h"
// clang-format on

namespace lanternwick {
namespace {

constexpr const wchar_t* kNetworkChangeSinkClass = L"LanternwickNetworkChangeSink";
// The program's network-changed message.
constexpr UINT kNetworkChangedMessage = WM_APP + 120;

void postNetworkChanged(PVOID context) {
  ::PostMessageW(static_cast<HWND>(context), kNetworkChangedMessage, 0, 0);
}

VOID NETIOAPI_API_ onRouteChange(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE) {
  postNetworkChanged(context);
}

VOID NETIOAPI_API_ onInterfaceChange(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  postNetworkChanged(context);
}

class WindowsNetworkChangeNotifier final : public NetworkChangeNotifier {
 public:
  ~WindowsNetworkChangeNotifier() override {
    // Cancelling waits for callbacks in progress, so none can post after this.
    stop();
  }

  bool start(std::function<void()> onChange) override {
    stop();
    onChange_ = std::move(onChange);
    const bool sinkMade = sink_.create([this](UINT message, WPARAM) {
      if (message != kNetworkChangedMessage) return false;
      // A message posted before a stop still arrives; the receiver decides whether it watches.
      if (onChange_) onChange_();
      return true;
    });
    if (!sinkMade) return false;
    HWND sink = sink_.handle();
    const DWORD routeStatus =
        ::NotifyRouteChange2(AF_UNSPEC, &onRouteChange, sink, FALSE, &routeNotification_);
    const DWORD interfaceStatus = ::NotifyIpInterfaceChange(AF_UNSPEC, &onInterfaceChange, sink,
                                                            FALSE, &interfaceNotification_);
    if (routeStatus != NO_ERROR || interfaceStatus != NO_ERROR) {
      if (routeStatus != NO_ERROR) routeNotification_ = nullptr;
      if (interfaceStatus != NO_ERROR) interfaceNotification_ = nullptr;
      stop();
      return false;
    }
    return true;
  }

  void stop() override {
    if (routeNotification_ != nullptr) {
      ::CancelMibChangeNotify2(routeNotification_);
      routeNotification_ = nullptr;
    }
    if (interfaceNotification_ != nullptr) {
      ::CancelMibChangeNotify2(interfaceNotification_);
      interfaceNotification_ = nullptr;
    }
  }

 private:
  HANDLE routeNotification_ = nullptr;
  HANDLE interfaceNotification_ = nullptr;
  std::function<void()> onChange_;
  win32::SinkWindow sink_{kNetworkChangeSinkClass, true};
};

}  // namespace

std::unique_ptr<NetworkChangeNotifier> createNetworkChangeNotifier() {
  return std::make_unique<WindowsNetworkChangeNotifier>();
}

}  // namespace lanternwick
