// Loading a shared library at run time, and the program's own folder.
#pragma once

#include <string>

namespace platform {

// A library loaded by its full path. Moving transfers the handle; Release unloads it once.
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the library at `path`; false (and a reason in Error()) when it cannot be loaded.
    bool Load(const std::string& path);
    // The address of an exported symbol, or nullptr.
    void* Symbol(const char* name) const;
    bool IsLoaded() const { return handle_ != nullptr; }
    // Unloads the library; a second call does nothing.
    void Release();
    const std::string& Error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// The folder that holds the running program's executable, without a trailing separator.
std::string ProgramFolder();

// The platform's file name of the ASPI library.
std::string AspiLibraryFileName();

}  // namespace platform
