#pragma once

namespace lanternwick {

// Keeps libraries the program carries but never uses from setting themselves up at start. On
// Linux, libcurl brings GnuTLS in with its LDAP and RTMP back-ends; the program's transfers speak
// http and https only, over OpenSSL, yet GnuTLS would initialise its crypto back-end as it loads
// (about half a megabyte of heap, kept for the process's life). Loaded here first without that
// implicit set-up, it stays idle; a caller that does use it initialises it explicitly, as
// GnuTLS asks of its users. Call first in main(), while the process has one thread: it changes
// the environment for a moment. Windows has nothing to do.
void quietUnusedLibraries();

}  // namespace lanternwick
