#pragma once

#include <optional>
#include <stdexcept>
#include <utility>

namespace tessarly {

/// Keeps the latest value put into it; reading one that never received a value throws.
template <typename T> class ValueSubject
{
public:
    ValueSubject() = default;
    explicit ValueSubject(T initial) : m_value(std::move(initial)) {}

    void add(T value) { m_value = std::move(value); }
    bool hasValue() const { return m_value.has_value(); }
    const T& value() const
    {
        if (!m_value)
            throw std::logic_error("ValueSubject has no value yet");
        return *m_value;
    }

private:
    std::optional<T> m_value;
};

} // namespace tessarly
