#include "platform/system/Gio.h"

#include "platform/system/ReduceMotion.h"

namespace {

constexpr const char *schemaName = "org.gnome.desktop.interface";
constexpr const char *keyName = "enable-animations";

// Set by putOffDesktopRead(), cleared by the read itself.
bool desktopReadPutOff = false;

} // namespace

struct ReduceMotion::Settings {
    GSettings *settings = nullptr;
    gulong handler = 0;
};

ReduceMotion &ReduceMotion::shared()
{
    // Never destroyed: it may be read until the very end of the run.
    static ReduceMotion *reader = new ReduceMotion();
    if (!desktopReadPutOff)
        reader->readDesktop();
    return *reader;
}

void ReduceMotion::putOffDesktopRead()
{
    desktopReadPutOff = true;
}

ReduceMotion::ReduceMotion() = default;

void ReduceMotion::readDesktop()
{
    if (m_read)
        return;
    m_read = true;
    desktopReadPutOff = false;
    const Gio::Library *gio = Gio::library();
    if (!gio)
        return;
    // Only a schema that is installed and has the key is read; asking GIO for
    // a missing schema would abort the program.
    GSettingsSchemaSource *source = gio->settings_schema_source_get_default();
    if (!source)
        return;
    GSettingsSchema *schema = gio->settings_schema_source_lookup(source, schemaName, TRUE);
    if (!schema)
        return;
    const bool hasKey = gio->settings_schema_has_key(schema, keyName);
    gio->settings_schema_unref(schema);
    if (!hasKey)
        return;

    m_settings = new Settings;
    m_settings->settings = gio->settings_new(schemaName);
    // GIO delivers the change on the main context, which Qt's event loop runs.
    const QByteArray signal = QByteArray("changed::") + keyName;
    m_settings->handler = gio->signal_connect_data(
        m_settings->settings, signal.constData(),
        G_CALLBACK(+[](ReduceMotion *self, const char *) { self->desktopChanged(); }), this, nullptr,
        G_CONNECT_SWAPPED);
    // GSettings sends changes only for keys that were read once; this read
    // is the first.
    desktopChanged();
}

ReduceMotion::~ReduceMotion()
{
    if (m_settings) {
        // Settings exist only once the library was loaded.
        const Gio::Library *gio = Gio::library();
        gio->signal_handler_disconnect(m_settings->settings, m_settings->handler);
        gio->object_unref(m_settings->settings);
        delete m_settings;
    }
}

bool ReduceMotion::desktopValue() const
{
    if (!m_settings)
        return false;
    return !Gio::library()->settings_get_boolean(m_settings->settings, keyName);
}

void ReduceMotion::desktopChanged()
{
    const bool reduce = desktopValue();
    if (reduce == m_desktop)
        return;
    m_desktop = reduce;
    emit changed(reduce);
}
