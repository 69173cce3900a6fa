# What every Windows build of this project compiles against, set once for every file (a value set
# inside one file comes too late when a unity batch has already included the Windows headers).
# API level: Windows 10, version 1703 (the TCP statistics of the upload meter are declared there;
# calls newer than Windows 10's first release are looked up at run time).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000003
                        UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
                        # localtime_r and gmtime_r from mingw's time.h
                        _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
