#pragma once
// How the window's pieces come and go when the screen changes: content fades
// in where it stands, old content stops taking input and fades out before it
// is deleted. Every fade starts from the opacity the widget shows at that
// moment, so a change in the middle of a fade never makes it jump.

#include <QWidget>

class AnimatedValue;
struct Motion;

namespace Transitions {

// The opacity the widget is drawn at now: its fade's value, or 1 without one.
double shownOpacity(const QWidget *widget);

// Fades the widget in from transparent; once fully shown it draws without
// the effect again. Gives the running fade.
AnimatedValue *fadeIn(QWidget *widget, const Motion &motion);

// Fades the widget out from what it shows now, then hides and deletes it.
// Gives the running fade, whose finished() comes before the deletion.
AnimatedValue *fadeOutAndDelete(QWidget *widget, const Motion &motion);

// Ends a fade at once: the widget draws fully, without an effect.
void finish(QWidget *widget);

// Old content on its way out: it takes no clicks and no focus, and its
// pieces no longer answer to the names tests and assistive tools look for.
// When it held the keyboard focus, the focus goes to keeper.
void retire(QWidget *widget, QWidget *keeper);

} // namespace Transitions
