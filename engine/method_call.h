#pragma once

#include "engine/encodable_value.h"

#include <string>

namespace lanternwick {

// One call on a method channel: the method's name and its one argument value.
struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

}  // namespace lanternwick
