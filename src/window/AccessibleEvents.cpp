/*
 * Keeps one listener for the whole process and hands it each event before Qt gets it.
 */
#include "window/AccessibleEvents.h"

namespace Accessibility {

namespace {

std::function<void(QAccessibleEvent *)> &listener()
{
    static std::function<void(QAccessibleEvent *)> listener;
    return listener;
}

} // namespace

void tell(QAccessibleEvent *event)
{
    // Calling an empty std::function would throw.
    if (listener())
        listener()(event);
    QAccessible::updateAccessibility(event);
}

void listen(std::function<void(QAccessibleEvent *)> heard) { listener() = std::move(heard); }

} // namespace Accessibility
