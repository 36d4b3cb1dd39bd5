#pragma once

#include "common/logging.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <exception>

// Starts work that nobody waits for (a call's handling, a slide, a save
// from a button), in one visible way instead of a dropped task. An
// exception that escapes it is logged under `category` while `owner` lives,
// never lost in silence. The work itself guards the owner across its own
// waits (a QPointer, or a wait that ends when the owner goes).
namespace detached_detail {

template <typename T>
QCoro::Task<> watch(QCoro::Task<T> task, QPointer<QObject> owner, const QLoggingCategory& category,
                    const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        if (owner) {
            qCInfo(category).noquote().nospace() << what << " failed: " << e.what();
        }
    }
}

} // namespace detached_detail

template <typename T>
void startDetached(QCoro::Task<T>&& task, QObject* owner, const QLoggingCategory& category,
                   const char* what) {
    (void)detached_detail::watch(std::move(task), QPointer<QObject>(owner), category, what);
}
