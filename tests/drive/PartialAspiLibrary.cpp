// A library that offers only one of the two ASPI entry points. Calling it fails the test run.
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() { std::abort(); }
