// A stand-in for the system library that knows where translocated bundles
// really live. The test tells it one translocated path and its original.

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// These three values last as long as the library stays loaded, so one test's setting is still
// there for the next; the tests end by setting empty strings.
std::string translocatedPath;
std::string originalPath;
bool failCheck = false;
}

extern "C" {

__attribute__((visibility("default"))) void placementStubSetTranslocation(const char *translocated,
                                                                           const char *original, bool checkFails)
{
    // A null argument becomes an empty string, since assigning null to a std::string is undefined.
    translocatedPath = translocated ? translocated : "";
    originalPath = original ? original : "";
    failCheck = checkFails;
}

__attribute__((visibility("default"))) bool SecTranslocateIsTranslocatedURL(const char *path, bool *isTranslocated,
                                                                            void **error)
{
    if (error)
        *error = nullptr;
    if (failCheck)
        return false;
    *isTranslocated = path && translocatedPath == path;
    return true;
}

__attribute__((visibility("default"))) char *SecTranslocateCreateOriginalPathForURL(const char *path, void **error)
{
    if (error)
        *error = nullptr;
    if (!path || translocatedPath != path || originalPath.empty())
        return nullptr;
    // The copy comes from malloc, so the caller owns it and releases it with free.
    return strdup(originalPath.c_str());
}
}
