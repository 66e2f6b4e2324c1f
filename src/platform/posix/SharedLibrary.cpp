#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "platform/posix/LibraryWriters.h"

namespace platform {

bool SharedLibrary::Load(const std::string& path) {
    Release();
    // A library name without a slash would be searched on the loader's path; only a full
    // path is accepted, so that what gets loaded is exactly the file beside the program.
    if (path.empty() || path.front() != '/') {
        error_ = "not a full path: " + path;
        return false;
    }
    if (::geteuid() == 0) {
        // The program's owner may write beside the program, as the bundle's owner does.
        struct stat program {};
        const uid_t programOwner = ::stat("/proc/self/exe", &program) == 0 ? program.st_uid : 0;
        if (const auto checked = CheckLibraryWriters(path, programOwner); !checked) {
            error_ = checked.reason();
            return false;
        }
    }
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = ::dlerror();
        error_ = reason != nullptr ? reason : "cannot load " + path;
        return false;
    }
    error_.clear();
    return true;
}

void* SharedLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return ::dlsym(handle_, name);
}

void SharedLibrary::Release() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

std::string ProgramFolder() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string AspiLibraryFileName() { return "wnaspi32.so"; }

}  // namespace platform
