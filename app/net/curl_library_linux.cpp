/*
 * Opens libcurl at run time and fills the table by looking up each function under its exported
 * name. The table is handed out only when every lookup succeeded, so a caller that has checked it
 * for null may use any entry.
 */
#include "app/net/curl_library.h"

#include <dlfcn.h>

namespace lanternwick {
namespace {

// The pointer type is deduced from the slot. Nothing compares it with the real symbol, so a name
// paired with the wrong slot still compiles.
template <typename Function>
bool bind(void* library, const char* name, Function& slot) {
  void* symbol = ::dlsym(library, name);
  slot = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

const CurlLibrary* load() {
  // The soname the application code was built against; never unloaded.
  void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  // Static, because callers keep using the table after this function has returned.
  static CurlLibrary table{};
  // The chain stops at the first missing symbol: without curl_mime_init, 17 slots are filled, the
  // six after it are never looked up, and the result is null. A member added to CurlLibrary needs
  // a line here too, or its slot stays null in a table that counts as complete.
  const bool complete = bind(library, "curl_global_init", table.globalInit) &&
                        bind(library, "curl_multi_init", table.multiInit) &&
                        bind(library, "curl_multi_setopt", table.multiSetopt) &&
                        bind(library, "curl_multi_cleanup", table.multiCleanup) &&
                        bind(library, "curl_multi_add_handle", table.multiAddHandle) &&
                        bind(library, "curl_multi_remove_handle", table.multiRemoveHandle) &&
                        bind(library, "curl_multi_socket_action", table.multiSocketAction) &&
                        bind(library, "curl_multi_info_read", table.multiInfoRead) &&
                        bind(library, "curl_multi_assign", table.multiAssign) &&
                        bind(library, "curl_multi_strerror", table.multiStrerror) &&
                        bind(library, "curl_easy_init", table.easyInit) &&
                        bind(library, "curl_easy_setopt", table.easySetopt) &&
                        bind(library, "curl_easy_getinfo", table.easyGetinfo) &&
                        bind(library, "curl_easy_cleanup", table.easyCleanup) &&
                        bind(library, "curl_easy_strerror", table.easyStrerror) &&
                        bind(library, "curl_slist_append", table.slistAppend) &&
                        bind(library, "curl_slist_free_all", table.slistFreeAll) &&
                        bind(library, "curl_mime_init", table.mimeInit) &&
                        bind(library, "curl_mime_free", table.mimeFree) &&
                        bind(library, "curl_mime_addpart", table.mimeAddpart) &&
                        bind(library, "curl_mime_name", table.mimeName) &&
                        bind(library, "curl_mime_data", table.mimeData) &&
                        bind(library, "curl_mime_filename", table.mimeFilename) &&
                        bind(library, "curl_mime_type", table.mimeType);
  return complete ? &table : nullptr;
}

}  // namespace

const CurlLibrary* curlLibrary() {
  // A local static is initialised once even when threads race to it, and a null result is kept
  // like any other.
  static const CurlLibrary* const table = load();
  return table;
}

}  // namespace lanternwick
