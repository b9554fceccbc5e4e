// The entry of every GoogleTest executable here. ctest runs each test suite in a process of its
// own (suite_tests.cmake); a suite whose every test skipped (a peer program missing, a test that
// needs root) answers 77, which ctest shows as skipped rather than passed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    const auto& run = *testing::UnitTest::GetInstance();
    if (failed == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return 77;
    return failed;
}
