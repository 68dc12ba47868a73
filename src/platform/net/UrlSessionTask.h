#pragma once
// The live counters of one running request, for those who watch a download.

#include <QObject>

class UrlSessionTask : public QObject {
    Q_OBJECT
public:
    qint64 countOfBytesReceived() const { return m_received; }
    // -1 while the size is unknown.
    qint64 countOfBytesExpectedToReceive() const { return m_expected; }

    // Sets both counters and tells the watchers.
    void setCounts(qint64 received, qint64 expected);

signals:
    void progressChanged();

private:
    qint64 m_received = 0;
    qint64 m_expected = -1;
};
