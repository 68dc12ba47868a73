// Puts a staged copy in place through the administrator script, as the
// installer does, in a process of its own, so that a test can signal it the
// way a terminal does (its whole process group) or signal the script:
//
//   placement_admin_swap PROGRAMS STAGED TARGET
//
// PROGRAMS is a folder holding the programs to run by their names:
// elevation, mv, rm, codesign, exchange, ditto, mkdir, chown, chmod and sync.
// Prints "result allowed" | "declined" | "failed" | "cancelled" and exits 0.

#include "support/Await.h"

#include "pipeline/AdminPlacement.h"
#include "runtime/Tasks.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 3)
        return std::fprintf(stderr, "usage: placement_admin_swap PROGRAMS STAGED TARGET\n"), 2;
    const QString folder = arguments[0] + u'/';
    const Placement::AdminPrograms programs{folder + "elevation", folder + "mv",    folder + "rm",
                                            folder + "codesign",  folder + "exchange", folder + "ditto",
                                            folder + "mkdir",     folder + "chown", folder + "chmod",
                                            folder + "sync"};
    const char *result = "allowed";
    try {
        TestSupport::await(Placement::placeAsAdministrator(QUrl::fromLocalFile(arguments[1]),
                                                           QUrl::fromLocalFile(arguments[2]), programs,
                                                           [](Placement::Answer) {}));
    } catch (const Placement::NotAllowed &) {
        result = "declined";
    } catch (const CancellationError &) {
        result = "cancelled";
    } catch (...) {
        result = "failed";
    }
    std::printf("result %s\n", result);
    return 0;
}
