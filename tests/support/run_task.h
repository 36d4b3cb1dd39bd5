/*
 * Lets a plain test function wait for a coroutine. runTask() owns the loop, the result and the
 * flag; a driver coroutine awaits the task and fills them in by reference, and spin() turns the
 * loop until then or until the timeout.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

// Runs a coroutine to its end in a bounded event loop and hands back its
// result, or rethrows what it threw. For tests only.
namespace test_support {

namespace detail {

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error, bool& done,
                    QEventLoop& loop) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    // Set after a failure too, since an exception also ends the wait.
    done = true;
    loop.quit();
}

inline QCoro::Task<> driveVoid(QCoro::Task<> task, std::exception_ptr& error, bool& done, QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline void spin(QEventLoop& loop, const bool& done, std::chrono::milliseconds timeout) {
    // A task that finished without suspending called quit() before the loop ran, where it has no
    // effect; exec() would then wait for the timeout.
    if (!done) {
        // With the loop as its context, the timer's call cannot come after the loop is gone.
        QTimer::singleShot(timeout, &loop, [&loop] { loop.exit(1); });
        if (loop.exec() != 0 && !done) {
            throw std::runtime_error("coroutine did not finish in time");
        }
    }
}

} // namespace detail

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    detail::drive(std::move(task), result, error, done, loop);
    detail::spin(loop, done, timeout);
    if (error) {
        std::rethrow_exception(error);
    }
    // Filled by now: done without an error means that emplace() ran.
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    detail::driveVoid(std::move(task), error, done, loop);
    detail::spin(loop, done, timeout);
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace test_support
