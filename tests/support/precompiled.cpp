// Gives the tests' precompiled headers a target to be built with; see tests/CMakeLists.txt.
