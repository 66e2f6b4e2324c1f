// The window tests' main: GoogleTest with a QApplication (on the offscreen platform, set by
// the test registration). Listing the tests needs no application, so that discovery at
// build time runs without any display.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
