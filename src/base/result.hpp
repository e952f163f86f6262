#pragma once
// A value or an error carrying a text. Errors are values; nothing here throws.
#include <string>
#include <utility>
#include <variant>

namespace zivq {

struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : value_(std::move(error)) {}

    bool ok() const { return value_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(value_); }
    const T& value() const& { return std::get<0>(value_); }
    T&& value() && { return std::get<0>(std::move(value_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(value_).text; }

private:
    std::variant<T, Error> value_;
};

struct Done {};
// Success without a value, or an error text.
using Status = Result<Done>;
inline Status success() { return Done{}; }

}  // namespace zivq
