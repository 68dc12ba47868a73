#pragma once
// What the painted pieces tell assistive technology: their role and text,
// the progress bar's value, the checklist steps' states and the order a
// reader goes through them, through Qt's accessibility interfaces; and the
// changes of a checklist step a listener must hear about (sent through
// AccessibleEvents).

#include "window/Mark.h"

#include <QAccessible>
#include <QList>

#include <functional>

class QWidget;

namespace Accessibility {

// Installs the window's interface factory; later calls do nothing.
void install();

// The states a checklist step shows for its mark.
QAccessible::State withMark(QAccessible::State state, Mark mark);

// Tells assistive technology that a checklist row's step changed its state.
void markChanged(QWidget *step, Mark from, Mark to);

// An interface for a widget in the given role whose children a reader goes
// through in the order given (each time asked), hidden ones left out.
QAccessibleInterface *inOrder(QWidget *widget, QAccessible::Role role,
                              std::function<QList<QWidget *>(QWidget *)> order);

// Makes readers go through the children of every widget of the class in the
// order given (each time asked), hidden ones left out. The widget declares it
// itself, before install(), so that this file knows no widget above it.
void readInOrder(const QString &className, QAccessible::Role role, std::function<QList<QWidget *>(QWidget *)> order);

} // namespace Accessibility
