// The leak check of this test binary leaves thread-local storage out of its
// roots: its tracer crashes at exit on the thread-local storage of Qt's network
// threads, which are still alive then. Without these roots it can only report
// more, never less: what the third-party libraries keep there is suppressed here
// too, for runs without the suppression file (the test listing). Programs the
// tests start keep the normal check.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0\nleak:libfontconfig\nleak:libQt6\nleak:libdbus-1\nleak:libgobject-2.0\n";
}
