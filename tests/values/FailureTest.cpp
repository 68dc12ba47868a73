/*
 * Pins the raw texts of the failures and of the placement answers both ways, value to text and
 * text back to value. Lists are compared by index, so the order of the values is pinned too.
 */
#include "values/Failure.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

using AppInstall::Failure;
using Placement::Answer;

TEST(Failure, RawTextsInCaseOrderAndBack)
{
    const QStringList texts{"download", "unverified", "mount", "not_ours", "older", "replace"};
    ASSERT_EQ(AppInstall::allFailures.size(), size_t(texts.size()));
    for (size_t i = 0; i < AppInstall::allFailures.size(); ++i) {
        const Failure failure = AppInstall::allFailures[i];
        EXPECT_EQ(AppInstall::rawValue(failure), texts[qsizetype(i)]);
        EXPECT_EQ(AppInstall::failureFromRawValue(texts[qsizetype(i)]), failure);
    }
    // Lookup is exact: camel case, a capital, an empty text and a trailing space each give an
    // empty optional.
    for (const char *text : {"notOurs", "Download", "", "mount "})
        EXPECT_FALSE(AppInstall::failureFromRawValue(text).has_value()) << text;
}

TEST(Answer, RawTextsAndBack)
{
    const QStringList texts{"allowed", "declined", "failed"};
    for (size_t i = 0; i < Placement::allAnswers.size(); ++i) {
        EXPECT_EQ(Placement::rawValue(Placement::allAnswers[i]), texts[qsizetype(i)]);
        EXPECT_EQ(Placement::answerFromRawValue(texts[qsizetype(i)]), Placement::allAnswers[i]);
    }
    EXPECT_FALSE(Placement::answerFromRawValue("Declined").has_value());
}

} // namespace
