/*
 * Builds the exception text from code and message, with "null" for an absent message; the details
 * are left out of it.
 */
#include "engine/platform_exception.h"

namespace lanternwick {

PlatformException::PlatformException(std::string code, std::optional<std::string> message,
                                     EncodableValue details)
    : std::runtime_error("PlatformException(" + code + ", " + message.value_or("null") + ")"),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

}  // namespace lanternwick
