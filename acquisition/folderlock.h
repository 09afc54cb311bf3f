#pragma once

#include <QString>

// The data folder's lock: held by the operating system on an open file
// (flock on POSIX, LockFileEx on Windows), so it goes with its process
// however that process ends. The file's content means nothing; a file left
// behind by a killed program is free to take.
class DataFolderLock
{
public:
    enum class Result {
        Held, // this acquisition holds the folder
        Busy, // a live acquisition holds it: never taken from it
        Unprotected, // it cannot be held here (reason()); the folder is usable as it is
    };

    explicit DataFolderLock(const QString &path);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    Result acquire();
    // Leaves the folder to the next acquisition.
    void release();
    bool isHeld() const;
    // French: why the folder cannot be held, after Unprotected.
    QString reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
#ifdef Q_OS_WIN
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};
