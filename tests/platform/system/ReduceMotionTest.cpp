// The reduce-motion reader against GSettings itself (the in-memory backend,
// so nothing of the machine's own settings is read or changed).
#include <gio/gio.h>

#include "platform/system/ReduceMotion.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// The reader reports the inverse of the GNOME key: enable-animations FALSE must come out as
// enabled() true, and TRUE as false again. Both directions are checked on one running reader.
TEST(ReduceMotion, FollowsGnomesEnableAnimationsWhileRunning)
{
    // Before the reader exists: GSettings picks its backend once.
    qputenv("GSETTINGS_BACKEND", "memory");
    // g_settings_new ends the whole process when its schema is missing, so the schema is looked up
    // first and its absence becomes an ordinary test failure. The default source is itself null
    // when no schemas are installed at all.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
                                     : nullptr;
    // Taken before the assertion, so shared() also runs on a machine without the schema.
    ReduceMotion &reader = ReduceMotion::shared();
    ASSERT_TRUE(schema) << "org.gnome.desktop.interface is not installed (scripts/install-deps installs it)";
    g_settings_schema_unref(schema);

    EXPECT_FALSE(reader.enabled()); // animations are on by default
    QSignalSpy changed(&reader, &ReduceMotion::changed);
    GSettings *settings = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    // The change reaches the reader through the event loop, which qWaitFor keeps turning.
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }));
    EXPECT_TRUE(reader.enabled());
    EXPECT_EQ(changed.front().front().toBool(), true);

    g_settings_set_boolean(settings, "enable-animations", TRUE);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reader.enabled(); }));
    g_object_unref(settings);
}

TEST(ReduceMotion, ReadsTheDesktopOnlyWhenToldAfterPuttingItOff)
{
    qputenv("GSETTINGS_BACKEND", "memory");
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
                                     : nullptr;
    ASSERT_TRUE(schema) << "org.gnome.desktop.interface is not installed (scripts/install-deps installs it)";
    g_settings_schema_unref(schema);
    GSettings *settings = g_settings_new("org.gnome.desktop.interface");
    // Set before the reader is asked, so a false from enabled() below can only mean that the
    // desktop was not read.
    g_settings_set_boolean(settings, "enable-animations", FALSE);

    ReduceMotion::putOffDesktopRead();
    ReduceMotion &reader = ReduceMotion::shared();
    EXPECT_FALSE(reader.enabled()); // not read yet: motion as usual
    // Asking for the shared reader again must not start the read either.
    EXPECT_FALSE(ReduceMotion::shared().enabled());

    QSignalSpy changed(&reader, &ReduceMotion::changed);
    reader.readDesktop();
    EXPECT_TRUE(reader.enabled());
    // Counted without turning the event loop: readDesktop() has to emit changed before it returns.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.front().front().toBool(), true);
    reader.readDesktop(); // once only
    EXPECT_EQ(changed.count(), 1);

    // From then on it follows the desktop.
    g_settings_set_boolean(settings, "enable-animations", TRUE);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reader.enabled(); }));
    g_object_unref(settings);
}
