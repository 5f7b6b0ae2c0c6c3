// Result<T>: a value or an Error. Library functions return it instead of
// throwing; the caller branches on the error's kind. A module whose failures
// need more than a kind and a message (a save's conflict, say) names its own
// error type as the second argument: Result<T, SaveError>.
#pragma once

#include "tavrik_common/error.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrik_common {

namespace detail {
[[noreturn]] void result_failed(const char* what, const Error* error);

// Only the library's own Error can be printed here; other error types abort
// with the bare reason.
template<typename E>
[[noreturn]] void result_failed_with(const char* what, const E* error)
{
    if constexpr (std::is_same_v<E, Error>)
        result_failed(what, error);
    else
        result_failed(what, nullptr);
}
}

template<typename T, typename E = Error>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cvref_t<T>, E>, "Result<E, E> is ambiguous");

public:
    using value_type = T;

    Result(const T& value) : m_state(std::in_place_index<0>, value) {}
    Result(T&& value) : m_state(std::in_place_index<0>, std::move(value)) {}
    template<typename U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T>
            && !std::is_same_v<std::remove_cvref_t<U>, E> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
    Result(U&& value) : m_state(std::in_place_index<0>, T(std::forward<U>(value))) {}
    Result(const E& error) : m_state(std::in_place_index<1>, error) {}
    Result(E&& error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        check();
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        check();
        return std::get<0>(m_state);
    }
    // A result that is going away hands its value over by value, as
    // std::optional's newer relatives do: a reference into it would dangle
    // at once in `for (auto& x : f().value())`.
    T value() &&
    {
        check();
        return std::get<0>(std::move(m_state));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The value of a call that cannot fail here; aborts with `why` otherwise.
    T expect(const char* why) &&
    {
        if (!has_value())
            detail::result_failed_with(why, &error());
        return std::get<0>(std::move(m_state));
    }

    template<typename U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? std::get<0>(m_state) : T(std::forward<U>(fallback));
    }

    const E& error() const&
    {
        if (has_value())
            detail::result_failed_with<E>("Result::error() called on a value", nullptr);
        return std::get<1>(m_state);
    }
    E error() &&
    {
        if (has_value())
            detail::result_failed_with<E>("Result::error() called on a value", nullptr);
        return std::get<1>(std::move(m_state));
    }

private:
    void check() const
    {
        if (!has_value())
            detail::result_failed_with("Result::value() called on an error", &std::get<1>(m_state));
    }

    std::variant<T, E> m_state;
};

template<typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;

    Result() = default;
    Result(const E& error) : m_error(error) {}
    Result(E&& error) : m_error(std::move(error)) {}

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const
    {
        if (m_error)
            detail::result_failed_with("Result::value() called on an error", &*m_error);
    }
    void expect(const char* why) const
    {
        if (m_error)
            detail::result_failed_with(why, &*m_error);
    }
    const E& error() const&
    {
        if (!m_error)
            detail::result_failed_with<E>("Result::error() called on a value", nullptr);
        return *m_error;
    }
    E error() &&
    {
        if (!m_error)
            detail::result_failed_with<E>("Result::error() called on a value", nullptr);
        return std::move(*m_error);
    }

private:
    std::optional<E> m_error;
};

using VoidResult = Result<void>;

} // namespace tavrik_common

// TAVRIK_TRY(expr): evaluates a Result; on error returns the error from the
// enclosing function, otherwise yields the value (a GNU statement expression,
// which GCC and Clang both accept).
#define TAVRIK_TRY(expression)                                      \
    ({                                                              \
        auto&& _tavrik_result = (expression);                       \
        if (!_tavrik_result.has_value())                            \
            return std::move(_tavrik_result).error();               \
        std::move(_tavrik_result).value();                          \
    })
