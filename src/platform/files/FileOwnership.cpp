#include "platform/files/FileOwnership.h"

#include <QFile>

#include <string>
#include <vector>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileOwnership {
namespace {

constexpr uid_t administrator = 0;
// As many links as the system itself follows in one path.
constexpr int linkLimit = 40;

// The path's components in reverse order, so that the next one is last.
std::vector<std::string> componentsReversed(const std::string &path)
{
    std::vector<std::string> components;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        const std::string::size_type end = std::min(path.find('/', start), path.size());
        if (end > start)
            components.emplace_back(path, start, end - start);
        start = end + 1;
    }
    return {components.rbegin(), components.rend()};
}

bool othersMayWrite(const struct stat &info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool administratorsAlone(const struct stat &info)
{
    // A link's own mode means nothing; its folder decides who may replace it.
    return info.st_uid == administrator
           && (S_ISLNK(info.st_mode) || !othersMayWrite(info) || (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)));
}

std::string joined(const std::vector<std::string> &components)
{
    std::string path;
    for (const std::string &component : components)
        path.append("/").append(component);
    return path.empty() ? std::string("/") : path;
}

} // namespace

bool onlyAdministratorMayChange(const QString &path)
{
    const std::string text = QFile::encodeName(path).toStdString();
    if (text.empty() || text.front() != '/')
        return false;
    struct stat info {};
    if (::lstat("/", &info) != 0 || !administratorsAlone(info))
        return false;
    // The folders reached so far, each checked, and so are their parents.
    std::vector<std::string> folder;
    std::vector<std::string> pending = componentsReversed(text);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            if (!folder.empty())
                folder.pop_back();
            continue;
        }
        folder.push_back(name);
        const std::string next = joined(folder);
        // A missing name could be made by whoever may write its folder,
        // later, while nobody checks again: only what exists is vouched for.
        if (::lstat(next.c_str(), &info) != 0)
            return false;
        if (!administratorsAlone(info))
            return false;
        if (S_ISLNK(info.st_mode)) {
            if (++links > linkLimit)
                return false;
            std::string target(PATH_MAX, '\0');
            const ssize_t size = ::readlink(next.c_str(), target.data(), target.size());
            if (size <= 0 || size >= ssize_t(target.size()))
                return false;
            target.resize(size_t(size));
            folder.pop_back();
            if (target.front() == '/')
                folder.clear();
            for (std::string &component : componentsReversed(target))
                pending.push_back(std::move(component));
            continue;
        }
        if (!pending.empty() && !S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

} // namespace FileOwnership
