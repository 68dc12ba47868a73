#pragma once
// The slow parts of the first frame that need no GUI thread. Before the
// application object is made, the font configuration is loaded on a thread
// of its own, cut down to the window's families (window/FontSet). Once it
// exists, the brand panel's pictures are read and the language flags drawn
// on workers, while the event loop starts and the window is built; whoever
// draws takes the result, waiting for it only if it is not ready. Without
// these calls each is made where it is first needed.

namespace FirstFrame {

// Before the application object is made.
void beforeApplication();
// GUI thread, once the application object exists and before anything draws
// text; waits for the font configuration.
void prepare();
// Waits for every job started here; before the application object goes.
void finish();

} // namespace FirstFrame
