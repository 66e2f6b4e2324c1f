// A library that offers only one of the two ASPI entry points. Calling it fails the test run.
#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#define PARTIAL_EXPORT extern "C" __declspec(dllexport)
#else
#define PARTIAL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PARTIAL_EXPORT std::uint32_t GetASPI32SupportInfo() { std::abort(); }
