#pragma once
// What the painted pieces tell assistive technology: their role and text,
// and the progress bar's value, through Qt's accessibility interfaces.

namespace Accessibility {

// Installs the window's interface factory; later calls do nothing.
void install();

} // namespace Accessibility
