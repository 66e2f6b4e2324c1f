// The few operating-system services the tests use, on Linux and on Windows alike.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace testing_support {

inline void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnvironment(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");  // an empty value removes the variable
#else
    ::unsetenv(name);
#endif
}

// Creates a new folder `prefix` + a random suffix under `base`; empty when none could be made.
inline std::filesystem::path MakeUniqueFolder(const std::filesystem::path& base, std::string_view prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / (std::string(prefix) + std::to_string(random() % 1000000000));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            // The test's own, as the program wants its state folder, whatever the umask.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
            return candidate;
        }
    }
    return {};
}

}  // namespace testing_support
