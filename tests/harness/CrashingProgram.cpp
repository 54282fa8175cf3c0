// A test program that crashes on purpose: the harness self-test checks that such a program is
// reported failed at once, instead of waiting in a crash dialog until the test's time-out.
#include <cstdio>

int main() {
    std::puts("about to crash");
    std::fflush(stdout);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
