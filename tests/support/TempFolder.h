// A fresh folder under the test's temporary directory, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestPlatform.h"

namespace testing_support {

class TempFolder {
public:
    // On success the folder is named "mavrek-" plus random digits under gtest's temporary
    // directory. On failure the path stays empty and the test gets a nonfatal failure but goes on.
    TempFolder() {
        path_ = MakeUniqueFolder(testing::TempDir(), "mavrek-");
        if (path_.empty()) ADD_FAILURE() << "cannot create a temporary folder";
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted so that two objects never remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace testing_support
