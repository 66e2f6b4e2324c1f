// The explanations entry point: what it copies, that the library's own standard-error copy
// stops once a program asks, and that the built library exports it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ExplanationLog.h"
#include "protocol/AspiExplanations.h"

namespace {

// Flushes, rewinds and reads the whole file, so each call returns everything echoed so far; two
// equal results show nothing was added in between.
std::string Echoed(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

TEST(Explanations, AreEchoedUntilTheProgramTakesThemOver) {
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    // The log echoes into the temporary file, standing in for standard error.
    aspi_explanations::ExplanationLog log(echo);
    aspi_explanations::ExplanationStream stream(log);
    stream << "wnaspi32: cannot open /dev/sg0: permission denied.\n" << "second " << 2 << "\n";
    EXPECT_EQ(Echoed(echo), "wnaspi32: cannot open /dev/sg0: permission denied.\nsecond 2\n");

    // Copy with no buffer returns the length held, 51 + 9 = 60 characters, and this first request
    // stops the echo.
    EXPECT_EQ(log.Copy(nullptr, 0), 60u);  // asking takes them over
    stream << "after\n";
    // "after\n" went into the log but not into the echo.
    EXPECT_EQ(Echoed(echo), "wnaspi32: cannot open /dev/sg0: permission denied.\nsecond 2\n");

    char whole[128];
    // The returned 66 is the 60 earlier characters plus the 6 of "after\n".
    EXPECT_EQ(log.Copy(whole, sizeof whole), 66u);
    EXPECT_STREQ(whole, "wnaspi32: cannot open /dev/sg0: permission denied.\nsecond 2\nafter\n");
    std::fclose(echo);
}

TEST(Explanations, ASmallBufferGetsTheStartAndAZeroAndTheWholeLength) {
    aspi_explanations::ExplanationLog log(nullptr);
    log.Add("0123456789");
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    // The return value is the log's whole length, 11, not the 4 characters that fit; the fifth
    // byte of small takes the terminating zero.
    EXPECT_EQ(log.Copy(small, sizeof small), 11u);
    EXPECT_STREQ(small, "0123");
    char one[1] = {'x'};
    EXPECT_EQ(log.Copy(one, 1), 11u);
    // A one-byte buffer gets only the terminating zero.
    EXPECT_EQ(one[0], '\0');
}

// Loads the built library by path and calls the exported entry point: first for the length, then
// with one byte more so the terminating zero fits.
TEST(Explanations, TheBuiltLibraryExportsTheEntryPoint) {
    void* library = dlopen(SG_ASPI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto explanations = reinterpret_cast<aspi::ExplanationsFn>(dlsym(library, aspi::kExplanationsName));
    ASSERT_NE(explanations, nullptr);
    const std::uint32_t length = explanations(nullptr, 0);
    // std::string keeps room for a terminating character after its last one, so writing length + 1
    // bytes into data() stays in bounds.
    std::string text(length, '\0');
    // Same length both times: nothing was logged between the two calls.
    EXPECT_EQ(explanations(text.data(), length + 1), length);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
    dlclose(library);
}

}  // namespace
