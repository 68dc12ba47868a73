#include "window/FirstFrame.h"

#include "runtime/Tasks.h"
#include "window/Artwork.h"
#include "window/FontSet.h"
#include "window/Fonts.h"
#include "window/LanguagePicker.h"

#include <QGuiApplication>

#include <future>

namespace FirstFrame {

namespace {

std::shared_future<bool> &fontConfiguration()
{
    static std::shared_future<bool> loaded;
    return loaded;
}

void waitForFontConfiguration()
{
    if (fontConfiguration().valid())
        fontConfiguration().wait();
}

} // namespace

void beforeApplication()
{
    if (fontConfiguration().valid())
        return;
    // fontconfig only: no Qt font call may run before the application object.
    fontConfiguration() = std::async(std::launch::async, FontSet::useOnly, Fonts::allFamilies()).share();
}

void prepare()
{
    // Qt's font database is filled on first use, from the configuration
    // current then: it must be the cut-down one.
    waitForFontConfiguration();
    Artwork::prepare(Tasks::pool());
    // The window opens on the screen with the program's highest pixel ratio
    // more often than not; any other ratio draws its flags itself.
    LanguageCapsule::prepareFlags(Tasks::pool(), qApp->devicePixelRatio(), LanguageCapsule::capsuleHeight);
}

void finish()
{
    waitForFontConfiguration();
    Artwork::waitForPrepared();
    LanguageCapsule::waitForPreparedFlags();
}

} // namespace FirstFrame
