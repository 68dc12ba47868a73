/*
 * Turns the desktop's animations on or off through GSettings and waits until the shared
 * ReduceMotion reader agrees. The backend must be chosen before GSettings is first used, and set
 * refuses to write unless that choice was the memory one. The define has to precede the gio
 * headers: gsettingsbackend.h does not compile without it.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "DesktopMotion.h"

#include "platform/system/ReduceMotion.h"

#include <QEventLoop>
#include <QTimer>

#include <cstring>

namespace {

constexpr const char *schemaName = "org.gnome.desktop.interface";
constexpr const char *keyName = "enable-animations";

bool inMemory()
{
    GSettingsBackend *backend = g_settings_backend_get_default();
    const bool memory = std::strcmp(G_OBJECT_TYPE_NAME(backend), "GMemorySettingsBackend") == 0;
    g_object_unref(backend);
    return memory;
}

// Guards the calls in set: g_settings_new aborts the process when the schema is not installed.
bool hasSetting()
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, schemaName, TRUE) : nullptr;
    if (!schema)
        return false;
    const bool has = g_settings_schema_has_key(schema, keyName);
    g_settings_schema_unref(schema);
    return has;
}

} // namespace

void DesktopMotion::keepInMemory()
{
    qputenv("GSETTINGS_BACKEND", "memory");
}

bool DesktopMotion::set(bool reduce)
{
    // The machine's own settings are never written.
    if (!hasSetting() || !inMemory())
        return false;
    GSettings *settings = g_settings_new(schemaName);
    g_settings_set_boolean(settings, keyName, !reduce);
    g_object_unref(settings);

    ReduceMotion &reader = ReduceMotion::shared();
    // A reader that already agrees may signal no change, so waiting then would only run out the
    // ten seconds.
    if (reader.enabled() != reduce) {
        QEventLoop loop;
        QObject::connect(&reader, &ReduceMotion::changed, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return reader.enabled() == reduce;
}
