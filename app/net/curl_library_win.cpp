/*
 * Hands out a table of the linked functions' addresses, which is never null here.
 */
#include "app/net/curl_library.h"

namespace lanternwick {

// The application code links libcurl here: the system loads it with the module.
const CurlLibrary* curlLibrary() {
  // Filled by position, so the order must follow the members of CurlLibrary. Neighbours of one
  // type, such as multiAddHandle and multiRemoveHandle, could be swapped without a compile error.
  static const CurlLibrary table{
      &curl_global_init,         &curl_multi_init,       &curl_multi_setopt,
      &curl_multi_cleanup,       &curl_multi_add_handle, &curl_multi_remove_handle,
      &curl_multi_socket_action, &curl_multi_info_read,  &curl_multi_assign,
      &curl_multi_strerror,      &curl_easy_init,        &curl_easy_setopt,
      &curl_easy_getinfo,        &curl_easy_cleanup,     &curl_easy_strerror,
      &curl_slist_append,        &curl_slist_free_all,   &curl_mime_init,
      &curl_mime_free,           &curl_mime_addpart,     &curl_mime_name,
      &curl_mime_data,           &curl_mime_filename,    &curl_mime_type};
  return &table;
}

}  // namespace lanternwick
