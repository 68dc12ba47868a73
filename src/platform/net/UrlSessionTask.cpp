/*
 * Stores both counters before the signal, so slots read a matching pair.
 */
#include "platform/net/UrlSessionTask.h"

void UrlSessionTask::setCounts(qint64 received, qint64 expected)
{
    m_received = received;
    m_expected = expected;
    emit progressChanged();
}
