// What the leak checker of a sanitizer build leaves out when the program
// exits (other builds never call this). The system bus library keeps a
// buffer of its connection to the end of the process, which the leak checker
// counted as a leak at every exit, so even a clean Quit ended with exit code
// 1. Only that library is named: a leak of our own is always reported.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
