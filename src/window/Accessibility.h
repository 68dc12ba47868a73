#pragma once
// What the painted pieces tell assistive technology: their role and text,
// the progress bar's value and the checklist steps' states, through Qt's
// accessibility interfaces; and the changes a listener must hear about.

#include "window/Mark.h"

#include <QAccessible>

#include <functional>

class QWidget;

namespace Accessibility {

// Installs the window's interface factory; later calls do nothing.
void install();

// The states a checklist step shows for its mark.
QAccessible::State withMark(QAccessible::State state, Mark mark);

// Tells assistive technology that a checklist row's step changed its state.
void markChanged(QWidget *step, Mark from, Mark to);

// Also hands every event the window sends to assistive technology to heard
// (none: to assistive technology only). For watching what a listener hears
// where no accessibility bridge runs, as in tests.
void listen(std::function<void(QAccessibleEvent *)> heard);

// Tells assistive technology that the window moved to another screen, whose
// header is given.
void screenChanged(QWidget *header);

} // namespace Accessibility
