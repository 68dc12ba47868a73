#pragma once
// The desktop's session bus. Qt's accessibility bridge connects to it as the
// event loop starts, and the program waits for that connection. Where there
// is no bus, the bus library forks the program to try to start one, and a
// fork costs in proportion to the program's memory; connected to first
// thing, while the program is small, the bridge finds the connection made.

namespace SessionBus {

// Connects, or finds out there is no bus, before the application object is
// made. The connection is the one Qt keeps for the whole run.
void connectEarly();

} // namespace SessionBus
