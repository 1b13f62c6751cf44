// The unit that builds the precompiled headers the test binaries share.
