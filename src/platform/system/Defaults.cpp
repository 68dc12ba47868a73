#include "platform/system/Defaults.h"

#include "platform/files/RegularFile.h"
#include "platform/plist/PropertyList.h"
#include "platform/system/SuiteLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryFile>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString configurationFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return {};
    return home + QLatin1String("/.config");
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

// Set when the program ends: writes still waiting for a lock give up.
std::atomic<bool> endingRun{false};

// The one background job that writes the suites, one write after another in
// the order they were set. It ends with the program; a write it still holds
// then is finished, without waiting for a lock any more.
class Writer {
public:
    static Writer &shared()
    {
        static Writer writer;
        return writer;
    }

    ~Writer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        endingRun = true;
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void add(std::function<void()> write)
    {
        const std::lock_guard lock(m_mutex);
        ++m_pending;
        m_queue.push_back(std::move(write));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_changed.notify_all();
    }

    qint64 pending()
    {
        const std::lock_guard lock(m_mutex);
        return m_pending;
    }

    bool waitUntilIdle(QDeadlineTimer deadline)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(),
                                    [this] { return m_pending == 0; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_ending || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            std::function<void()> write = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            write();
            lock.lock();
            --m_pending;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    qint64 m_pending = 0;
    bool m_ending = false;
    std::thread m_thread;
};

// The values set in this run, by suite file: what the run sees, whether or
// not they reached the file.
struct RunValues {
    std::mutex mutex;
    QHash<QString, QVariantMap> bySuite;

    static RunValues &shared()
    {
        static RunValues values;
        return values;
    }
};

// Whether the file at path is still the one judged: the same file, neither
// written nor touched since (device, inode, size, times and mode).
bool stillJudged(const QString &path, const PropertyList::DictionaryFile &judged)
{
    const RegularFile::Opened now = RegularFile::open(QFile::encodeName(path));
    return now.outcome == RegularFile::Opened::opened && PropertyList::stampOf(now.status) == judged.stamp;
}

// Moves the suite file judged junk aside, under a name no other file has;
// nothing when the file there is no longer the one judged. The file that
// was moved is checked once more: another one put there meanwhile goes back.
bool moveAside(const QString &path, const PropertyList::DictionaryFile &judged)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n < 100; ++n) {
        QString aside = path + QLatin1String(".unreadable-") + stamp;
        if (n > 1)
            aside += QLatin1Char('-') + QString::number(n);
        const QByteArray to = QFile::encodeName(aside);
        if (!stillJudged(path, judged))
            return false;
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
            // The move itself changes the file's change time, nothing else.
            struct stat moved {};
            PropertyList::DictionaryFile::Stamp expected = judged.stamp;
            if (::lstat(to.constData(), &moved) == 0 && S_ISREG(moved.st_mode)) {
                PropertyList::DictionaryFile::Stamp found = PropertyList::stampOf(moved);
                expected.changedNs = found.changedNs;
                if (found == expected)
                    return true;
            }
            ::renameat2(AT_FDCWD, to.constData(), AT_FDCWD, from.constData(), RENAME_NOREPLACE);
            return false;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Writes the bytes beside path, with the permissions given (else the
// temporary file's own, the owner's alone), and renames them over it: the
// rename replaces a link put there meanwhile instead of writing through it.
bool replaceFile(const QString &path, const QByteArray &bytes, std::optional<uint> permissions)
{
    QTemporaryFile file(path + QLatin1String(".XXXXXX"));
    if (bytes.isEmpty() || !file.open())
        return false;
    if (permissions && ::fchmod(file.handle(), *permissions) != 0)
        return false;
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        return false;
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}

} // namespace

std::optional<Defaults> Defaults::suite(const QString &name, std::chrono::milliseconds waitForLock,
                                        std::function<void()> settle)
{
    if (!isPlainName(name))
        return std::nullopt;
    const QString folder = configurationFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return std::nullopt;
    if (!settle)
        settle = [] { std::this_thread::sleep_for(settleTime); };
    return Defaults(folder + QLatin1Char('/') + name + QLatin1String(".plist"), waitForLock, std::move(settle));
}

QVariantMap Defaults::load() const
{
    // A list read only, or reached through a link to the user's own file,
    // gives its values all the same.
    const PropertyList::DictionaryFile file =
        PropertyList::inspectDictionaryFile(m_path, PropertyList::FinalLink::readToOwnFile);
    QVariantMap values;
    if (file.state == PropertyList::DictionaryFile::dictionary || file.state == PropertyList::DictionaryFile::readOnly)
        values = file.values;
    RunValues &run = RunValues::shared();
    const std::lock_guard lock(run.mutex);
    const QVariantMap ours = run.bySuite.value(m_path);
    for (auto it = ours.cbegin(); it != ours.cend(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

std::optional<QVariant> Defaults::value(const QString &key) const
{
    const QVariantMap values = load();
    const auto it = values.constFind(key);
    if (it == values.cend())
        return std::nullopt;
    return *it;
}

std::optional<QString> Defaults::string(const QString &key) const
{
    const auto stored = value(key);
    if (!stored || stored->typeId() != QMetaType::QString)
        return std::nullopt;
    return stored->toString();
}

void Defaults::set(const QString &key, const QString &text)
{
    {
        RunValues &run = RunValues::shared();
        const std::lock_guard lock(run.mutex);
        run.bySuite[m_path].insert(key, text);
    }
    Writer::shared().add([suite = *this, key, text]() mutable { suite.write(key, text); });
}

bool Defaults::write(const QString &key, const QString &text)
{
    SuiteLock lock(m_path + QLatin1String(".lock"));
    if (!lock.lock(QDeadlineTimer(m_lockWait), endingRun))
        return false;
    PropertyList::DictionaryFile file = PropertyList::inspectDictionaryFile(m_path);
    // Only a regular file read whole that is in neither form of property
    // list is moved aside: it would stop every write for good. A link, a
    // FIFO, a device, a file that could not be opened or read (permissions,
    // no descriptor left), or a list the reader declines or reads only is
    // left as it is, and the value stays this run's.
    if (file.state == PropertyList::DictionaryFile::unreadable || file.state == PropertyList::DictionaryFile::declined
        || file.state == PropertyList::DictionaryFile::readOnly)
        return false;
    // Another program rewriting the file in place, without the lock, leaves
    // it empty or half written for a moment: what it holds then is judged
    // only once it stayed as it was, byte for byte.
    if (file.state == PropertyList::DictionaryFile::empty || file.state == PropertyList::DictionaryFile::junk) {
        m_settle();
        const RegularFile::Contents again = RegularFile::read(QFile::encodeName(m_path), PropertyList::maximumFileSize);
        if (again.outcome != RegularFile::Contents::read || again.bytes != file.bytes
            || PropertyList::stampOf(again.status) != file.stamp)
            return false;
    }
    std::optional<uint> permissions;
    if (file.state != PropertyList::DictionaryFile::absent)
        permissions = file.stamp.permissions;
    if (file.state == PropertyList::DictionaryFile::junk) {
        if (!moveAside(m_path, file))
            return false;
        file = {};
    }
    const auto bytes = PropertyList::withText(file, key, text);
    return bytes && replaceFile(m_path, *bytes, permissions);
}

qint64 Defaults::pendingWrites()
{
    return Writer::shared().pending();
}

bool Defaults::waitForWrites(QDeadlineTimer deadline)
{
    return Writer::shared().waitUntilIdle(deadline);
}
