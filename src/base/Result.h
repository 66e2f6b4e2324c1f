// What became of a step of ours that can fail: its value, or the reason it refused to go on, in
// words for a person. Every layer of the program, the tools and the ASPI libraries speak it (the
// drive commands keep their own CommandOutcome, the ASPI boundary its status bytes). A check that
// yields nothing returns Result<Done>; a value that may simply be absent is a std::optional.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace base {

template <typename T>
class Result {
public:
    static Result Ok(T value) { return Result(std::move(value), {}); }
    static Result Refuse(std::string reason) { return Result(std::nullopt, std::move(reason)); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() { return *value_; }
    const T& value() const { return *value_; }
    const std::string& reason() const { return reason_; }

    // Passes a refusal on under another value type.
    template <typename U>
    Result<U> Forward() const { return Result<U>::Refuse(reason_); }

private:
    Result(std::optional<T> value, std::string reason) : value_(std::move(value)), reason_(std::move(reason)) {}

    std::optional<T> value_;
    std::string reason_;
};

// For steps that produce nothing but can refuse.
struct Done {};

// A check that found nothing wrong.
inline Result<Done> Passed() { return Result<Done>::Ok({}); }

}  // namespace base
