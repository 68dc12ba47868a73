#pragma once
// A local HTTPS server, a session that trusts its authority, and a temporary
// folder of the test's own (so a test can see what was left behind).

#include "platform/net/UrlSession.h"
#include "support/Await.h"
#include "support/HttpsServer.h"
#include "support/ScopedVariable.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_temp.isValid()); }

    void TearDown() override
    {
        // Progress still queued reaches this test, not the next one.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        session.reset();
    }

    UrlSession::Configuration trusting() const
    {
        UrlSession::Configuration configuration;
        configuration.extraAuthorities = {server.certificates().authority};
        return configuration;
    }

    UrlSession &makeSession(UrlSession::Configuration configuration)
    {
        session = std::make_unique<UrlSession>(std::move(configuration));
        return *session;
    }

    UrlSession &trustingSession()
    {
        if (!session)
            makeSession(trusting());
        return *session;
    }

    // The resume data of a download of path that the server cuts; none when
    // the download did not fail with resume data.
    std::optional<ResumeData> resumeDataAfterCut(const QByteArray &path)
    {
        try {
            TestSupport::await(trustingSession().download(server.url(path), nullptr));
        } catch (const URLError &error) {
            return downloadTaskResumeData(error);
        }
        return std::nullopt;
    }

    // The names in the test's temporary folder.
    QStringList leftovers() const { return QDir(m_temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
    QString tempPath() const { return m_temp.path(); }

    // Requests stop on a later turn of the event loop.
    static void stopAfter(std::stop_source &source, int milliseconds)
    {
        QTimer::singleShot(milliseconds, [source]() mutable { source.request_stop(); });
    }

    // Requests stop as soon as the condition holds, looked at every few
    // milliseconds: a fixed delay races a cold process's first connection.
    void stopWhen(std::stop_source &source, std::function<bool()> condition)
    {
        m_stopWatch.setInterval(5);
        QObject::connect(&m_stopWatch, &QTimer::timeout, [this, source, condition]() mutable {
            if (!condition())
                return;
            m_stopWatch.stop();
            source.request_stop();
        });
        m_stopWatch.start();
    }

    TestSupport::HttpsServer server;
    std::unique_ptr<UrlSession> session;

private:
    QTimer m_stopWatch;
    QTemporaryDir m_temp;
    TestSupport::ScopedVariable m_temporaryFolder{"TMPDIR", m_temp.path()};
};
