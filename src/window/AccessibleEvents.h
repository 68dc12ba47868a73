#pragma once
// The one way the window's pieces send an accessibility event, so that a
// test can hear what a listener hears where no accessibility bridge runs.
// Apart from Accessibility, which knows the pieces, so that a piece that
// tells of its own changes does not include the unit that knows it.

#include <QAccessible>

#include <functional>

namespace Accessibility {

// Tells assistive technology, and the listener below, of the event.
void tell(QAccessibleEvent *event);

// Also hands every event the window sends to assistive technology to heard
// (none: to assistive technology only). For watching what a listener hears
// where no accessibility bridge runs, as in tests.
void listen(std::function<void(QAccessibleEvent *)> heard);

} // namespace Accessibility
