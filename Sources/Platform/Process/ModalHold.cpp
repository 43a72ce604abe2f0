/*
 * Holds callbacks back while a nested count of holds is above zero. When the count returns to
 * zero, one zero-delay timer is posted and its handler runs the waiters in the order they came,
 * from the event loop and not inside lower(). Without an application object they run at once.
 */
#include "Platform/Process/ModalHold.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <utility>
#include <vector>

namespace {

struct Waiter
{
    QPointer<QObject> context;
    std::function<void()> resume;
};

int s_depth = 0;
std::vector<Waiter> s_waiters;
bool s_releasePosted = false;

void releaseWaiters()
{
    s_releasePosted = false;
    if (s_depth > 0) {
        return; // a new modal loop began before we got here: its end releases them
    }
    // Emptied before the calls: a resume that calls whenReleased() then adds to s_waiters, not to
    // the vector being walked.
    std::vector<Waiter> waiters = std::exchange(s_waiters, {});
    for (Waiter& waiter : waiters) {
        if (waiter.context && waiter.resume) {
            waiter.resume();
        }
    }
}

void postRelease()
{
    if (s_releasePosted || s_waiters.empty()) {
        return;
    }
    if (!QCoreApplication::instance()) {
        releaseWaiters();
        return;
    }
    s_releasePosted = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        releaseWaiters();
    });
}

} // namespace

bool ModalHold::isHeld()
{
    return s_depth > 0;
}

void ModalHold::raise()
{
    ++s_depth;
}

void ModalHold::lower()
{
    // At depth zero an extra lower() changes nothing, so the count never goes negative.
    if (s_depth > 0 && --s_depth == 0) {
        postRelease();
    }
}

void ModalHold::whenReleased(QObject* context, std::function<void()> resume)
{
    s_waiters.push_back(Waiter {QPointer<QObject>(context), std::move(resume)});
    if (s_depth == 0) {
        postRelease();
    }
}

void ModalHold::forget(QObject* context)
{
    std::erase_if(s_waiters, [context](const Waiter& waiter) {
        return waiter.context == context;
    });
}
