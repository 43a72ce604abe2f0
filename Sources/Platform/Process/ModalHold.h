#pragma once

#include <functional>

class QObject;

// The process-wide hold of tool output and engine timers while a modal dialog (or a blocking sheet)
// runs its own event loop. Readers and timers that see the hold wait, and are resumed once the last
// modal loop has ended, on a later turn of the event loop, in the order in which they waited. The
// interface raises the hold; the engine only honours it, so this lives in the Qt Core layer.
class ModalHold
{
public:
    ModalHold() = delete;

    static bool isHeld();
    // Nested modal loops raise and lower in pairs.
    static void raise();
    static void lower();

    // Runs resume once the hold has ended (on a later turn of the event loop; at once when no hold is
    // up). Nothing runs when context has gone meanwhile, or after forget(context).
    static void whenReleased(QObject* context, std::function<void()> resume);
    static void forget(QObject* context);

    // Raises the hold for the lifetime of the guard.
    class Guard
    {
    public:
        Guard()
        {
            raise();
        }
        ~Guard()
        {
            lower();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };
};
