#pragma once

#include "engine/method_channel.h"

#include <memory>

namespace lanternwick {

class AppController;
class BinaryMessenger;

// Installs the handler of the calls the main program makes on "lanternwick/tray" when the user
// picks a tray menu item or closes the window. Each call is answered once its effect has run;
// a method the application does not know fails with "ERR_NOT_IMPLEMENTED". The returned channel
// keeps the handler installed for as long as it lives (the process).
std::unique_ptr<MethodChannel> registerTrayChannel(AppController& controller,
                                                   BinaryMessenger& messenger);

}  // namespace lanternwick
