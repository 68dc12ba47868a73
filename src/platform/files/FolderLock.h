#pragma once
// An advisory lock on a folder, held through an open descriptor of the folder
// itself, so nothing is written into it: many may hold it shared, one alone.
// The system drops it when the descriptor closes, however the process ends.

#include <QString>

#include <stop_token>

class FolderLock {
public:
    // Opens the folder and holds nothing yet. A folder that cannot be opened
    // gives a lock that is never had.
    explicit FolderLock(const QString &folder);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Holds the folder alone when nobody else holds it at all; never waits.
    bool takeAlone();

    // Holds the folder shared, giving up holding it alone; waits for as long
    // as another holds it alone, until stop is requested. False when stopped
    // first or the folder could not be opened.
    bool share(const std::stop_token &stop);

private:
    int m_fd = -1;
};
