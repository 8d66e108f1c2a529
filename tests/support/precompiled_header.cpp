// The source that the test programs' shared precompiled header is built with (see
// CMakeLists.txt); it compiles to nothing of its own.
