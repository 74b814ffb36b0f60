// main() of every end-to-end test program: runs the tests only inside
// kvx-isolate, so that no test can bind the fixed ports and names, start a
// monitor or touch the shutdown recorders on the real system. Listing the
// tests (CTest's discovery) works anywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/install_fixture.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        std::string why;
        if (!kvx::test::InsideIsolation(&why)) {
            std::fprintf(stderr,
                         "%s: refusing to run outside the isolated test host (%s).\n"
                         "Run it as: tests/harness/kvx-isolate %s [gtest options]\n",
                         argv[0], why.c_str(), argv[0]);
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
