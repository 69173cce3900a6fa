// A loadable module that is not application code: it exports something, but not the entry point.
extern "C" __attribute__((visibility("default"))) int lanternwick_something_else() {
  return 7;
}
