/*
 * Builds the exception text before the two strings are moved into members, as bases are
 * initialised first.
 */
#include "engine/missing_plugin_exception.h"

namespace lanternwick {

MissingPluginException::MissingPluginException(std::string channel, std::string method)
    : std::runtime_error("No implementation found for method " + method + " on channel " + channel),
      channel_(std::move(channel)),
      method_(std::move(method)) {}

}  // namespace lanternwick
