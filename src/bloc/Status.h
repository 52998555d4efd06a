#pragma once

#include <QString>

namespace tessarly {

/// Kind of a list event. The order is part of the contract: views branch on it.
enum class Status
{
    loading,
    completed,
    error
};

/// "Status." followed by the value's name, e.g. "Status.completed".
QString statusText(Status status);

} // namespace tessarly
