/*
 * Turns a caught exception into the type name and text of an error report. The pointer overload
 * rethrows to reach the object, then uses the reference overload.
 */
#include "app/features/telemetry/app_telemetry_service.h"

#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace lanternwick {
namespace {

std::string typeNameOf(const std::type_info& type) {
  std::string name = type.name();
#if defined(__GNUG__)
  int status = 0;
  // __cxa_demangle returns malloc memory, hence std::free; if it fails, the mangled name stays.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) name = demangled.get();
#endif
  // The kind alone, as a reader knows it: "HttpFailure", not "lanternwick::HttpFailure".
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

}  // namespace

TelemetryError TelemetryError::from(const std::exception& error) {
  return {typeNameOf(typeid(error)), error.what()};
}

TelemetryError TelemetryError::from(std::exception_ptr error) {
  try {
    // A null pointer skips the rethrow and ends at the same fallback as an exception outside
    // std::exception.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return from(e);
  } catch (...) {
  }
  return {"UnknownError", "Unknown error"};
}

}  // namespace lanternwick
