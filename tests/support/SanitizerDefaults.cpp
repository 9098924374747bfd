// Sanitizer settings built into every test program of the sanitizer build, so
// that they hold under CTest, in test discovery and when a test runs by hand:
// stack traces for undefined behaviour, and no leak report for the D-Bus
// connection SDL opens, which the system library keeps for the process.
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
