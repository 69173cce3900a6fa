#pragma once

#include <stdexcept>
#include <string>

namespace lanternwick {

// Why the application code could not be started.
class AppCodeError : public std::runtime_error {
 public:
  enum class Kind {
    MissingFile,        // no module file at the path
    NotLoadable,        // the file is not a loadable module (or a dependency is missing)
    MissingEntryPoint,  // the module does not export the entry point
    StartFailed,        // the entry point returned a failure code
    AlreadyStarted,     // the engine already runs application code
  };

  AppCodeError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace lanternwick
