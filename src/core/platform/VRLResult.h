// VRLResult.h
//
// A value or an error: how synchronous operations report failure without exceptions.
#pragma once

#include "platform/VRLError.h"

#include <optional>
#include <utility>

// A result built from a value has an empty error; one built from an error has no value, so ok() is
// false.
template <typename T> class VRLResult {
public:
    VRLResult(T value) : m_value(std::move(value)) {}
    VRLResult(VRLError error) : m_error(std::move(error)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    // Call only when ok(); an error result holds no value to read.
    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    // Lets the value be moved out of a temporary result.
    T&& value() && { return std::move(*m_value); }
    const T& operator*() const& { return *m_value; }
    const T* operator->() const { return &*m_value; }
    const VRLError& error() const { return m_error; }

private:
    std::optional<T> m_value;
    VRLError m_error;
};

template <> class VRLResult<void> {
public:
    // Default construction means success; only the error constructor marks a failure.
    VRLResult() = default;
    VRLResult(VRLError error) : m_error(std::move(error)), m_failed(true) {}
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const VRLError& error() const { return m_error; }

private:
    VRLError m_error;
    bool m_failed = false;
};
