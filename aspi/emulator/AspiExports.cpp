// The emulator as the ASPI library wnaspi32.so (wnaspi32.dll on Windows): the two C entry points over one Emulator.
//
// The library reads its scenario on the first call of either entry point, once:
// MAVREK_EMU_SCENARIO names the file, else scenario.json beside the library. Drive state is
// kept in MAVREK_EMU_STATE, else the folder state/ beside the library. MAVREK_EMU_LOG names
// a file the request log is appended to (JSON lines); a scenario with "log": true without it
// logs to requests.jsonl beside the library. A missing or invalid scenario is reported on
// standard error and the library then reports no adapters. Unloading the library destroys
// the emulator, which joins its worker thread first.
//
// The optional entry point MavrekAspiExplanations gives the library's explanations of the
// session: a scenario it could not use, and the scenario's own "explanations" lines (which let
// tests play the SG_IO layer's explanations of devices it cannot open). MavrekAspiClaimDrive
// takes a drive for an update unless its "claimRefused" says why it is held elsewhere.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ExplanationLog.h"
#include "protocol/AspiDriveClaim.h"
#include "protocol/AspiInterface.h"
#include "emulator/Emulator.h"
#include "emulator/ScenarioJson.h"

#ifdef _WIN32
#define MAVREK_EXPORT extern "C" __declspec(dllexport)
#else
#define MAVREK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

MAVREK_EXPORT std::uint32_t GetASPI32SupportInfo();
MAVREK_EXPORT std::uint32_t SendASPI32Command(void* request);
MAVREK_EXPORT std::uint32_t MavrekAspiExplanations(char* buffer, std::uint32_t size);
MAVREK_EXPORT std::uint32_t MavrekAspiClaimDrive(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim,
                                                 char* reason, std::uint32_t size);

namespace {

constexpr const char* kScenarioVariable = "MAVREK_EMU_SCENARIO";
constexpr const char* kStateVariable = "MAVREK_EMU_STATE";
constexpr const char* kLogVariable = "MAVREK_EMU_LOG";

// The folder this library was loaded from, found through one of its own symbols.
#ifdef _WIN32
std::filesystem::path LibraryFolder() {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&GetASPI32SupportInfo), &module)) {
        return {};
    }
    wchar_t name[32768] = {};
    const DWORD length = ::GetModuleFileNameW(module, name, static_cast<DWORD>(std::size(name)));
    if (length == 0 || length >= std::size(name)) return {};
    return std::filesystem::path(std::wstring(name, length)).parent_path();
}
#else
std::filesystem::path LibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&GetASPI32SupportInfo), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code error;
    const auto path = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::filesystem::path() : path.parent_path();
}
#endif

std::filesystem::path FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

aspi_explanations::ExplanationLog& Explanations() {
    static aspi_explanations::ExplanationLog log;
    return log;
}

class LibraryInstance {
public:
    LibraryInstance() = default;
    LibraryInstance(const LibraryInstance&) = delete;
    LibraryInstance& operator=(const LibraryInstance&) = delete;
    ~LibraryInstance() {
        // A library kept until the process ends is torn down after the system has stopped
        // its other threads; joining the worker then could wait forever. The process is
        // ending: the emulator is left as it is.
        if (keepUntilExit_) static_cast<void>(emulator_.release());
    }

    // The emulator, created on the first call; nullptr when the scenario could not be used.
    emulator::Emulator* Get() {
        std::call_once(loaded_, [this] { Load(); });
        return emulator_.get();
    }

private:
    void Load() {
        try {
            const std::filesystem::path folder = LibraryFolder();
            std::filesystem::path scenarioPath = FromEnvironment(kScenarioVariable);
            std::filesystem::path statePath = FromEnvironment(kStateVariable);
            std::filesystem::path logPath = FromEnvironment(kLogVariable);
            if (folder.empty() && (scenarioPath.empty() || statePath.empty())) {
                throw emulator::ScenarioError("cannot find the folder the library was loaded from");
            }
            if (scenarioPath.empty()) scenarioPath = folder / "scenario.json";
            if (statePath.empty()) statePath = folder / "state";

            emulator::Scenario scenario = emulator::LoadScenarioFile(scenarioPath);
            for (const auto& line : scenario.explanations) Explanations().Add(line);
            if (logPath.empty() && scenario.log && !folder.empty()) logPath = folder / "requests.jsonl";
            emulator::EmulatorOptions options;
            options.stateFolder = statePath;
            options.logFile = logPath;
            // The layer explains what it refuses as the real layers do.
            emulator::LayerOptions layer;
            layer.diagnostics = &diagnostics_;
#ifdef _WIN32
            // Windows unloads a library under its loader lock, and a thread cannot end while
            // another holds it: the emulator could never join its completion worker then. A
            // library whose worker has started therefore stays loaded until the process ends,
            // when the worker is gone before the library is torn down.
            layer.beforeWorkerStarts = [this] {
                HMODULE self = nullptr;
                keepUntilExit_ = ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                                      reinterpret_cast<LPCWSTR>(&GetASPI32SupportInfo), &self);
            };
#endif
            emulator_ = std::make_unique<emulator::Emulator>(std::move(scenario), std::move(options), std::move(layer));
        } catch (const std::exception& error) {
            Explanations().Add(std::string("mavrek drive emulator: ") + error.what() + "; reporting no adapters");
            emulator_.reset();
        }
    }

    std::once_flag loaded_;
    aspi_explanations::ExplanationStream diagnostics_{Explanations()};
    std::unique_ptr<emulator::Emulator> emulator_;
    bool keepUntilExit_ = false;
};

// Created on the first call, destroyed when the library is unloaded.
LibraryInstance& Instance() {
    static LibraryInstance instance;
    return instance;
}

}  // namespace

MAVREK_EXPORT std::uint32_t GetASPI32SupportInfo() {
    try {
        if (emulator::Emulator* emulator = Instance().Get()) return emulator->GetASPI32SupportInfo();
    } catch (...) {
    }
    return aspi::PackSupportInfo(0, aspi::SS_COMP);
}

MAVREK_EXPORT std::uint32_t SendASPI32Command(void* request) {
    if (request == nullptr) return aspi::SS_ERR;
    try {
        if (emulator::Emulator* emulator = Instance().Get()) return emulator->SendASPI32Command(request);
    } catch (...) {
        aspi::StoreStatus(request, aspi::SS_ERR);
        return aspi::SS_ERR;
    }
    aspi::StoreStatus(request, aspi::SS_INVALID_HA);
    return aspi::SS_INVALID_HA;
}

MAVREK_EXPORT std::uint32_t MavrekAspiExplanations(char* buffer, std::uint32_t size) {
    return Explanations().Copy(buffer, size);
}

MAVREK_EXPORT std::uint32_t MavrekAspiClaimDrive(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim,
                                                 char* reason, std::uint32_t size) {
    try {
        if (emulator::Emulator* emulator = Instance().Get()) return emulator->ClaimDrive(adapter, target, claim, reason, size);
    } catch (...) {
    }
    constexpr char kNoScenario[] = "the drive emulator has no usable scenario";
    aspi::CopyClaimReason(kNoScenario, sizeof kNoScenario - 1, reason, size);
    return aspi::kClaimRefused;
}
