// The tests' entry on Windows. A death test's child is a new run of the
// test program there, and everything it prints lands in the output its
// parent captured: GoogleTest's own entry would add its greeting to it.
#include <gtest/gtest.h>

// The graphics library's headers rename main for its own entry; the tests
// have none of it.
#undef main

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
