#pragma once
// An environment variable set for as long as the object lives (a test's own
// configuration or temporary folder), then put back as it was, or unset.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace TestSupport {

class ScopedVariable {
public:
    ScopedVariable(const char *name, const QString &value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_previous = qgetenv(name);
        set(value);
    }
    ~ScopedVariable()
    {
        if (m_previous)
            qputenv(m_name, *m_previous);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

    // Changes the value again; the destructor still restores the first one.
    void set(const QString &value) { qputenv(m_name, QFile::encodeName(value)); }

private:
    const char *m_name;
    std::optional<QByteArray> m_previous;
};

} // namespace TestSupport
