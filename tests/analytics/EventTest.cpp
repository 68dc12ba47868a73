/*
 * Pins the text of each analytics event and the equality of event details. The texts are written
 * out here and compared in both directions, so renaming, adding or reordering an event fails until
 * this list follows.
 */
#include "analytics/Event.h"

#include <gtest/gtest.h>

namespace {

using InstallerAnalytics::Detail;
using InstallerAnalytics::Event;

TEST(Event, TextsAreSnakeCaseAndRoundTrip)
{
    const QStringList texts{
        "opened", "language_picked", "already_installed", "download_started", "download_progress",
        "download_finished", "download_failed", "cancelled", "verify_failed", "install_started",
        "install_finished", "install_failed", "admin_asked", "app_opened", "installer_trashed", "closed_early"};
    // Stops the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(InstallerAnalytics::allEvents.size(), size_t(texts.size()));
    for (size_t i = 0; i < size_t(texts.size()); ++i) {
        const Event event = InstallerAnalytics::allEvents[i];
        EXPECT_EQ(InstallerAnalytics::rawValue(event), texts[qsizetype(i)]);
        EXPECT_EQ(InstallerAnalytics::eventFromRawValue(texts[qsizetype(i)]), event);
    }
    // Neither the camel-case spelling nor the prefixed form a request carries reads back as an
    // event.
    EXPECT_FALSE(InstallerAnalytics::eventFromRawValue("closedEarly").has_value());
    EXPECT_FALSE(InstallerAnalytics::eventFromRawValue("ombrel-installer: opened").has_value());
}

TEST(Detail, EqualOnlyWithinOneCase)
{
    EXPECT_EQ(Detail::name("25"), Detail::name("25"));
    EXPECT_EQ(Detail::count(25), Detail::count(25));
    // The same digits as a text and as a number stay different.
    EXPECT_NE(Detail::name("25"), Detail::count(25));
    EXPECT_NE(Detail::count(25), Detail::count(26));
    EXPECT_NE(Detail::name("a"), Detail::name("A"));
    EXPECT_EQ(Detail::count(-4).countValue(), -4);
    EXPECT_TRUE(Detail::name("x").isName());
}

} // namespace
