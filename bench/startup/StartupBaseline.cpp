// startup-baseline: links the libraries patch-run links and does nothing. Its
// time to exit is what loading and setting up those libraries costs a process
// before any of zarn's own start-up runs (StartupBench.cpp).
int main() { return 0; }
