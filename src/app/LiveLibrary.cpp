#include "app/LiveLibrary.h"

#include "app/LibraryFile.h"
#include "build/BuildIdentity.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace LiveLibrary {

namespace {

using MakeLive = Live *(*)();

struct Loaded {
    std::once_flag once;
    MakeLive make = nullptr;
};

// A library that passed its check and still cannot be loaded: the program
// ends as one whose shared library is missing, before anything else is
// attempted (no destructor runs on a half-made live side).
[[noreturn]] void end(const std::string &why)
{
    std::fprintf(stderr, "ombrel-installer: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(brokenStatus);
}

Loaded &loaded()
{
    static Loaded state;
    return state;
}

void load(const QByteArray &file)
{
    Loaded &state = loaded();
    std::call_once(state.once, [&state, &file] {
        // Every symbol bound now, so a library that does not fit the program
        // fails here rather than at its first call. It is never unloaded.
        void *handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *why = ::dlerror();
            end(why ? why : file.toStdString() + ": cannot be loaded");
        }
        state.make = reinterpret_cast<MakeLive>(::dlsym(handle, "ombrelMakeLive"));
        if (!state.make)
            end(file.toStdString() + ": no ombrelMakeLive");
    });
}

} // namespace

QString path()
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/../Frameworks/libombrel-live.so"));
}

std::optional<std::string> problem()
{
    const std::string file = QFile::encodeName(path()).toStdString();
    if (const auto why = LibraryFile::problem(file, BuildIdentity::value))
        return file + " " + *why;
    if (!LibraryFile::loadedCarries("libombrel-common.so", BuildIdentity::value))
        return std::string("libombrel-common.so was made by another build of the installer");
    return std::nullopt;
}

LiveSource source()
{
    const QByteArray file = QFile::encodeName(path());
    return {[file] { load(file); },
            [] {
                const MakeLive make = loaded().make;
                return std::unique_ptr<Live>(make ? make() : nullptr);
            }};
}

} // namespace LiveLibrary
