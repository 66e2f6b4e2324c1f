// The outcome of a step that reads or writes a release: a value, or the reason it refused to go on.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace release {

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

}  // namespace release
