// A test program whose case crashes on purpose: the harness self-test checks that such a program is
// reported failed at once, instead of waiting in a crash dialog until the test's time-out, and that it
// fails although Wine's crash handling may leave it with exit code 0.
#include <gtest/gtest.h>

TEST(Planted, Crashes) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}
