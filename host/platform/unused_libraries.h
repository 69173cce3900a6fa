#pragma once

#include <memory>

namespace lanternwick {

// Loads the libraries the application code brings that the window system does not, on a thread
// of their own while the UI thread connects to the display, and keeps the ones the program
// carries but never uses from setting themselves up.
//
// On Linux the application code's libcurl brings most of the libraries the program loads (OpenSSL,
// LDAP, SASL, SSH, GnuTLS and theirs): loading and relocating them took 30-40 ms of processor
// time when the application code was loaded, on the way to the first window. Loaded beside
// QApplication's set-up instead, the application code finds them in place. GnuTLS comes with
// libcurl's LDAP and RTMP back-ends; the program's transfers speak http and https only, over
// OpenSSL, yet GnuTLS would initialise its crypto back-end as it loads (about half a megabyte of
// heap, kept for the process's life). It is loaded without that implicit set-up, and stays idle;
// a caller that does use it initialises it explicitly, as GnuTLS asks of its users.
// Windows has nothing to do.
class EarlyLibraries {
 public:
  // Call while the process has one thread: it changes the environment until wait(), and nothing
  // may change it meanwhile.
  EarlyLibraries();
  ~EarlyLibraries();
  EarlyLibraries(const EarlyLibraries&) = delete;
  EarlyLibraries& operator=(const EarlyLibraries&) = delete;

  // Returns once the libraries are loaded and the environment is as it was; call before the
  // environment is changed again, the application code is loaded or a program is started.
  void wait();

 private:
  struct Loading;
  std::unique_ptr<Loading> loading_;
};

}  // namespace lanternwick
