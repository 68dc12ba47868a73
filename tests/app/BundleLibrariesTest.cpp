// The installer's bundle as built: the program, the common library both
// sides use and the live side's library. The split holds only while no code
// is in two of them and the program loads none of the network's libraries;
// a bundle whose live side does not fit ends the program at once.

#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

namespace {

const QString bundle = QStringLiteral(OMBREL_BUILD_DIR "/Ombrel Installer.app");
const QString program = QStringLiteral("Contents/MacOS/ombrel-installer");
const QString common = QStringLiteral("Contents/Frameworks/libombrel-common.so");
const QString live = QStringLiteral("Contents/Frameworks/libombrel-live.so");

QString output(const QString &command, const QStringList &arguments)
{
    QProcess process;
    process.start(command, arguments);
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << command.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << command.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The symbols the file defines, from its full symbol table: with strong, the
// global ones that are not weak (what exactly one object defines), else
// every one, local ones included (the live side's are all local but its
// entry). Names the linker and the C runtime add to every file are left out.
QSet<QString> defined(const QString &file, bool strong)
{
    QSet<QString> names;
    const QStringList lines = output("nm", {"--defined-only", file}).split('\n', Qt::SkipEmptyParts);
    EXPECT_FALSE(lines.isEmpty()) << file.toStdString() << " has no symbol table";
    for (const QString &line : lines) {
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        if (fields.size() < 3)
            continue;
        const QString type = fields[1], name = fields[2];
        if (name.startsWith('_') && !name.startsWith(QStringLiteral("_Z")))
            continue;
        if (!strong || QStringLiteral("TDBRGS").contains(type))
            names.insert(name);
    }
    return names;
}

// The variables the file defines with vague linkage (inline variables,
// statics of inline functions and templates): each file that uses one has
// its own unless it binds to another's, so one that can change must not be
// in two files.
QSet<QString> writableShared(const QString &file)
{
    static const QRegularExpression symbol(QStringLiteral("^[0-9a-f]+ (.{7}) (\\S+)\\s+[0-9a-f]+\\s+(\\S+)$"));
    static const QSet<QString> writable{".data", ".bss", ".tdata", ".tbss"};
    QSet<QString> names;
    for (const QString &line : output("objdump", {"-t", file}).split('\n', Qt::SkipEmptyParts)) {
        const auto match = symbol.match(line);
        if (!match.hasMatch())
            continue;
        const QString flags = match.captured(1), name = match.captured(3);
        if ((flags[0] == 'u' || flags[1] == 'w') && writable.contains(match.captured(2)) &&
            !name.startsWith(QStringLiteral("DW.ref.")))
            names.insert(name);
    }
    return names;
}

QStringList sorted(const QSet<QString> &names)
{
    QStringList list(names.begin(), names.end());
    list.sort();
    return list;
}

TEST(BundleLibrariesTest, NoCodeIsInTwoOfThemAndTheLiveSideExportsItsEntryAlone)
{
    const QString p = bundle + '/' + program, c = bundle + '/' + common, l = bundle + '/' + live;
    const QSet<QString> inProgram = defined(p, false), inCommon = defined(c, false), inLive = defined(l, false);
    struct Pair {
        const char *owner;
        QString file;
        const char *other;
        const QSet<QString> &otherNames;
    };
    const Pair pairs[] = {
        {"program", p, "live side", inLive},
        {"program", p, "common library", inCommon},
        {"common library", c, "live side", inLive},
        {"common library", c, "program", inProgram},
    };
    for (const Pair &pair : pairs) {
        QSet<QString> both = defined(pair.file, true) & pair.otherNames;
        both.remove(QStringLiteral("ombrelMakeLive"));
        EXPECT_TRUE(both.isEmpty()) << "defined in the " << pair.owner << " and in the " << pair.other << ": "
                                    << sorted(both).join(' ').toStdString();
    }
    for (const QString &file : {p, c}) {
        const QSet<QString> both = writableShared(file) & inLive;
        EXPECT_TRUE(both.isEmpty()) << "variables in " << file.toStdString()
                                    << " and in the live side: " << sorted(both).join(' ').toStdString();
    }
    QSet<QString> dynamic;
    for (const QString &line : output("nm", {"-D", "--defined-only", l}).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        if (fields.size() >= 3 && fields[1].front().isUpper())
            dynamic.insert(fields[2]);
    }
    EXPECT_EQ(sorted(dynamic), QStringList{"ombrelMakeLive"});
}

TEST(BundleLibrariesTest, TheProgramLoadsNoneOfTheNetworksLibraries)
{
    const QString loaded = output("ldd", {bundle + '/' + program});
    EXPECT_TRUE(loaded.contains("libombrel-common.so => " + bundle + "/Contents/MacOS/../Frameworks/"))
        << loaded.toStdString();
    for (const char *library : {"libQt6Network", "libssl", "libcrypto"})
        EXPECT_FALSE(loaded.contains(library)) << library << " in\n" << loaded.toStdString();
    // The live side, loaded after the first frame, brings TLS.
    EXPECT_TRUE(output("ldd", {bundle + '/' + live}).contains("libssl"));
}

TEST(BundleLibrariesTest, NoneOfThemLoadsQtNetwork)
{
    // Every request goes through the project's own HTTP client: Qt Network
    // is for tests' servers alone.
    for (const QString &file : {program, common, live}) {
        const QString loaded = output("ldd", {bundle + '/' + file});
        EXPECT_FALSE(loaded.contains("libQt6Network")) << file.toStdString() << ":\n" << loaded.toStdString();
    }
}

TEST(BundleLibrariesTest, NoneOfThemCanSign)
{
    // Making a signature takes the identity's key out of PKCS#12 and signs
    // CMS; checking one does neither.
    for (const QString &file : {program, common, live}) {
        const QString used = output("nm", {"-D", "--undefined-only", bundle + '/' + file});
        for (const char *signer : {"PKCS12_parse", "CMS_sign"})
            EXPECT_FALSE(used.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(signer))))
                << file.toStdString() << " uses " << signer;
    }
}

// The names the source marks as made for tests: each declaration in a
// header under src/ whose comment says "For tests only". Such a name lives
// in tests/ or tools/, never in what ships.
QSet<QString> markedForTests()
{
    static const QRegularExpression declared(QStringLiteral("\\b([A-Za-z_][A-Za-z0-9_]*)\\s*\\("));
    QSet<QString> names;
    for (QDirIterator each(QStringLiteral(OMBREL_SOURCE_DIR "/src"), {"*.h"}, QDir::Files,
                           QDirIterator::Subdirectories);
         each.hasNext();) {
        QFile header(each.next());
        EXPECT_TRUE(header.open(QIODevice::ReadOnly)) << header.fileName().toStdString();
        bool marked = false;
        for (const QString &line : QString::fromUtf8(header.readAll()).split('\n')) {
            const QString text = line.trimmed();
            if (text.startsWith(QStringLiteral("//"))) {
                marked = marked || text.contains(QStringLiteral("For tests only"), Qt::CaseInsensitive);
                continue;
            }
            if (marked) {
                if (const auto match = declared.match(text); match.hasMatch())
                    names.insert(match.captured(1));
            }
            marked = false;
        }
    }
    return names;
}

TEST(BundleLibrariesTest, NoneOfThemHoldsASettingMadeForTests)
{
    // What tests use to point the install at other programs (the system's
    // programs, the elevation), to step into a takeover or to stand in for
    // the desktop's settings stays out of what ships: in the bundle, one call
    // would make it run something else, or ignore what the user asked for.
    // Tests hand such things in as parameters, or set what the program reads
    // (the desktop's settings in memory).
    QStringList refused{"setElevationProgram", "setTakeoverHook", "setProgramFolder", "setOverride"};
    for (const QString &name : markedForTests())
        refused << name;
    // And whatever is named as being for tests.
    static const QRegularExpression forTests(
        QStringLiteral("\\b(%1|\\w*(ForTests?|ForTesting|TestOnly|TestHook)\\w*)\\b").arg(refused.join('|')));
    QStringList files;
    for (QDirIterator each(bundle, QDir::Files, QDirIterator::Subdirectories); each.hasNext();) {
        QFile file(each.next());
        if (file.open(QIODevice::ReadOnly) && file.read(4) == ELFMAG)
            files << file.fileName();
    }
    ASSERT_TRUE(files.contains(bundle + '/' + program) && files.contains(bundle + '/' + common) &&
                files.contains(bundle + '/' + live))
        << files.join(' ').toStdString();
    for (const QString &file : files) {
        const QString names = output("nm", {"--defined-only", "--demangle", file});
        EXPECT_FALSE(names.isEmpty()) << file.toStdString() << " has no symbol table";
        QStringList found;
        for (const QString &line : names.split('\n', Qt::SkipEmptyParts))
            if (line.contains(forTests))
                found << line;
        EXPECT_TRUE(found.isEmpty()) << file.toStdString() << " defines:\n" << found.join('\n').toStdString();
    }
}

// Where a cut lands inside the largest loaded segment of the library.
qint64 insideLargestSegment(const QByteArray &library)
{
    ElfW(Ehdr) header;
    std::memcpy(&header, library.constData(), sizeof header);
    qint64 middle = 0, largest = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, library.constData() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD && qint64(segment.p_filesz) > largest) {
            largest = qint64(segment.p_filesz);
            middle = qint64(segment.p_offset + segment.p_filesz / 2);
        }
    }
    return middle;
}

// The library without section headers (as a strip of them leaves it), cut one
// byte short of where its last segment ends: only the segments can tell.
QByteArray withoutSectionHeadersCutInsideLastSegment(const QByteArray &library)
{
    QByteArray cut = library;
    ElfW(Ehdr) header;
    std::memcpy(&header, cut.constData(), sizeof header);
    qint64 end = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, cut.constData() + header.e_phoff + i * sizeof segment, sizeof segment);
        end = std::max(end, qint64(segment.p_offset + segment.p_filesz));
    }
    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = SHN_UNDEF;
    std::memcpy(cut.data(), &header, sizeof header);
    return cut.left(end - 1);
}

TEST(BundleLibrariesTest, ALiveSideThatDoesNotFitEndsTheProgramAtOnce)
{
    QFile built(bundle + '/' + live);
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    const QByteArray library = built.readAll();
    QByteArray otherBuild = library;
    const qsizetype note = otherBuild.indexOf(QByteArray("Ombrel\0\0", 8));
    ASSERT_GT(note, 0);
    otherBuild[note + 8] = otherBuild[note + 8] == '0' ? '1' : '0';
    // The note's value is the identity and its NUL; this one holds one
    // character more (the value's padding takes it), so it begins with the
    // identity and is NUL-terminated all the same.
    QByteArray longerIdentity = library;
    std::uint32_t valueSize;
    std::memcpy(&valueSize, longerIdentity.constData() + note - 8, sizeof valueSize);
    ASSERT_EQ(valueSize % 4, 1u) << "no padding after the identity's NUL";
    longerIdentity[note + 8 + valueSize - 1] = '0';
    ++valueSize;
    std::memcpy(longerIdentity.data() + note - 8, &valueSize, sizeof valueSize);

    struct Case {
        const char *name;
        std::function<void(const QString &file)> make;
        const char *said;
        // Whether it ends before the application object (and so before Qt
        // says anything).
        bool first = true;
    };
    const Case cases[] = {
        {"missing", [](const QString &) {}, "is missing"},
        {"cut inside a loaded segment",
         [&](const QString &file) { TestFiles::write(file, library.left(insideLargestSegment(library))); },
         "a segment ends past the file"},
        {"cut after its segments", [&](const QString &file) { TestFiles::write(file, library.chopped(1)); },
         "section headers end past the file"},
        {"without section headers, cut inside its last segment",
         [&](const QString &file) { TestFiles::write(file, withoutSectionHeadersCutInsideLastSegment(library)); },
         "a segment ends past the file"},
        {"from another build", [&](const QString &file) { TestFiles::write(file, otherBuild); },
         "was made by another build"},
        {"its identity one character longer", [&](const QString &file) { TestFiles::write(file, longerIdentity); },
         "was made by another build"},
        {"a folder", [](const QString &file) { QDir().mkpath(file); }, "is not a regular file"},
        // Checked and whole, it ends the program as it is loaded, after the
        // first frame.
        {"of this build, failing to load",
         [](const QString &file) { ASSERT_TRUE(QFile::copy(QStringLiteral(OMBREL_UNLOADABLE_LIVE), file)); },
         "undefined symbol: ombrelNothingDefinesThis", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString copy = folder.filePath("Ombrel Installer.app");
        ASSERT_EQ(QProcess::execute("cp", {"-a", bundle, copy}), 0);
        const QString file = copy + '/' + live;
        ASSERT_TRUE(QFile::remove(file));
        c.make(file);

        QProcess installer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        installer.setProcessEnvironment(environment);
        installer.start(copy + '/' + program);
        ASSERT_TRUE(installer.waitForFinished(60000)) << "still running";
        EXPECT_EQ(installer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(installer.exitCode(), 127);
        const QString all = QString::fromLocal8Bit(installer.readAllStandardError());
        const QStringList said = all.split('\n').filter(QRegularExpression(QStringLiteral("^ombrel-installer: ")));
        // One line naming the file and what is wrong with it.
        ASSERT_EQ(said.size(), 1) << all.toStdString();
        EXPECT_TRUE(said[0].startsWith("ombrel-installer: " + file)) << all.toStdString();
        EXPECT_TRUE(said[0].contains(c.said)) << all.toStdString();
        if (c.first) {
            EXPECT_EQ(all, said[0] + '\n');
        }
    }
}

} // namespace
