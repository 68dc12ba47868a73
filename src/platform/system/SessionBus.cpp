/*
 * Makes Qt open its shared session bus connection; the returned handle is dropped.
 */
#include "platform/system/SessionBus.h"

#include <QDBusConnection>

namespace SessionBus {

void connectEarly()
{
    QDBusConnection::sessionBus();
}

} // namespace SessionBus
