// Owner of the tests' shared precompiled header (cmake/FenTesting.cmake):
// an executable built with exactly the flags of every test executable, so
// that each test can reuse the header it compiles.
