#pragma once

#include "DbHelper.h"

#include <QFuture>
#include <QPointer>

#include <exception>
#include <optional>
#include <utility>

namespace tessarly {

/// Hands a storage result to `owner` on the user-interface thread: onDone(value) or
/// onFailed(error), and nothing at all once `owner` is gone (a tab left or a form closed while
/// its statement ran). QFuture::then(owner, ...) is not used for this: Qt 6.4 asserts in debug
/// builds when that context dies before the result arrives. The continuation is bound to the
/// storage that answers, which outlives every view it serves, and checks the owner itself.
template <typename T, typename Done, typename Failed>
void whenFinished(DbHelper& storage, QFuture<T> future, QObject* owner, Done onDone,
                  Failed onFailed)
{
    future.then(&storage, [owner = QPointer<QObject>(owner), onDone = std::move(onDone),
                           onFailed = std::move(onFailed)](QFuture<T> finished) mutable {
        if (!owner)
            return;
        std::optional<T> value;
        try {
            value = finished.result();
        } catch (...) {
            onFailed(std::current_exception());
            return;
        }
        onDone(*value);
    });
}

} // namespace tessarly
