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
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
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
        configuration.extraAuthorities = {server.certificates().authority.toDer()};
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

    // The names of this process's threads, as the system shows them.
    static QStringList threadNames()
    {
        QStringList names;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly))
                names.append(QString::fromUtf8(comm.readAll().trimmed()));
        }
        return names;
    }

    // The thread names once at most count threads are left, or after two
    // seconds. (A finished thread takes a moment more to leave the system's list.)
    static QStringList threadNamesOnceAtMost(qsizetype count)
    {
        QElapsedTimer clock;
        clock.start();
        QStringList names = threadNames();
        while (names.size() > count && clock.elapsed() < 2000) {
            QThread::msleep(5);
            names = threadNames();
        }
        return names;
    }

    // The names in the test's temporary folder.
    // The files in the test's temporary folder, those in run folders included.
    QStringList leftovers() const
    {
        QDir folder(m_temp.path());
        QStringList names = folder.entryList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QString &run : folder.entryList({QStringLiteral("Ombrel-run-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
            names += QDir(folder.filePath(run)).entryList(QDir::Files | QDir::NoDotAndDotDot);
        return names;
    }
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
