#pragma once

#include <stdexcept>
#include <string>

namespace lanternwick {

// Thrown by an awaited method call that got the not-implemented reply: no handler on the
// channel, or a handler that does not know the method.
class MissingPluginException : public std::runtime_error {
 public:
  MissingPluginException(std::string channel, std::string method);

  const std::string& channel() const { return channel_; }
  const std::string& method() const { return method_; }

 private:
  std::string channel_;
  std::string method_;
};

}  // namespace lanternwick
