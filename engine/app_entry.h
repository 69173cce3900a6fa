/* The one entry point through which the main program starts the application code.
 *
 * The application code is a loadable module, "app.so" ("app.dll" on Windows) in the program's
 * "data" folder. It exports exactly one C function:
 *
 *     int lanternwick_app_main(LanternwickEngine* engine);
 *
 * Contract:
 * - The main program calls it once, on the UI thread, after the Qt application object exists
 *   and before its event loop delivers the first channel message. It passes the engine, which
 *   outlives every use the application code makes of it (until the main window ends).
 * - The function starts the application code and returns at once; work that waits continues in
 *   the event loop. It returns 0 when the application code started and any other value when it
 *   could not start. It never lets an exception escape (it is a C function).
 * - In C++ the handle is the engine itself: lanternwick::Engine::fromHandle(engine).
 * - The main program and the module come from the same build (same compiler, same Qt, same
 *   engine sources); there is no compatibility across builds.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LanternwickEngine LanternwickEngine;

#if defined(_WIN32)
#define LANTERNWICK_APP_EXPORT __declspec(dllexport)
#else
#define LANTERNWICK_APP_EXPORT __attribute__((visibility("default")))
#endif

#define LANTERNWICK_APP_ENTRY_POINT "lanternwick_app_main"
#define LANTERNWICK_APP_STARTED 0

typedef int (*LanternwickAppMain)(LanternwickEngine* engine);

LANTERNWICK_APP_EXPORT int lanternwick_app_main(LanternwickEngine* engine);

#ifdef __cplusplus
}
#endif
