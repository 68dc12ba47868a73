#include "app/LiveLibrary.h"

#include <QCoreApplication>
#include <QDir>

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

namespace LiveLibrary {

namespace {

using MakeLive = Live *(*)();

struct Loaded {
    std::once_flag once;
    MakeLive make = nullptr;
    std::string error;
};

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
            state.error = why ? why : "cannot be loaded";
            return;
        }
        state.make = reinterpret_cast<MakeLive>(::dlsym(handle, "ombrelMakeLive"));
        if (!state.make)
            state.error = file.toStdString() + ": no ombrelMakeLive";
    });
    if (!state.make)
        throw std::runtime_error("the installer's live library: " + state.error);
}

} // namespace

QString path()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Frameworks/libombrel-live.so"));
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
