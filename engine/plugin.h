#pragma once

namespace lanternwick {

// A plugin object handed to its registrar, which keeps it alive as long as the engine.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

}  // namespace lanternwick
