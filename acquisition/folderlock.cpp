/*
 * Takes and gives back an exclusive lock on a file inside the data folder, with one implementation
 * for Windows and one for POSIX. acquire() makes the folder, opens or creates the lock file and
 * asks for the lock without waiting; only when all of that succeeds does it keep the handle or
 * descriptor, which is also what isHeld() tests. A live holder gives Busy with an empty reason,
 * while an obstacle gives Unprotected with a French reason. The two variants leave differently:
 * Windows keeps the file, POSIX unlinks it, which is why the POSIX acquire() has to check what it
 * locked.
 */
#include "acquisition/folderlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString folderOf(const QString &path)
{
    // A bare file name gives ".", so the working directory is then the folder.
    return QFileInfo(path).path();
}

// Why the lock's folder could not be made, in the operator's words.
QString folderReason(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("« %1 » n'est pas un dossier").arg(folder);
    return QStringLiteral("le dossier « %1 » ne peut pas être créé").arg(folder);
}

#ifndef Q_OS_WIN
// Serves both open() and flock() failures. The message names the lock file or its folder,
// whichever the error concerns.
QString errnoReason(int error, const QString &path)
{
    const QString folder = folderOf(path);
    switch (error) {
    // With O_NOFOLLOW, open() fails this way when the lock file's name is itself a link.
    case ELOOP:
        return QStringLiteral("« %1 » est un lien symbolique").arg(path);
    case EISDIR:
        return QStringLiteral("« %1 » est un dossier").arg(path);
    case ENOTDIR:
        return QStringLiteral("« %1 » n'est pas un dossier").arg(folder);
    case EACCES:
    case EPERM:
        return QStringLiteral("écriture interdite dans le dossier « %1 »").arg(folder);
    case EROFS:
        return QStringLiteral("disque en lecture seule");
    case ENOSPC:
        return QStringLiteral("disque plein");
    case EDQUOT:
        return QStringLiteral("quota du disque atteint");
    case ENOLCK:
    case EINVAL:
    case EOPNOTSUPP:
        return QStringLiteral("le disque ne prend pas de verrou");
    default:
        break;
    }
    return QStringLiteral("erreur système %1").arg(error);
}
#endif

} // namespace

DataFolderLock::DataFolderLock(const QString &path) : m_path(path) { }

DataFolderLock::~DataFolderLock()
{
    // Does nothing when the lock was never taken or was already released.
    release();
}

#ifdef Q_OS_WIN

bool DataFolderLock::isHeld() const
{
    return m_handle != nullptr;
}

DataFolderLock::Result DataFolderLock::acquire()
{
    if (isHeld())
        return Result::Held;
    m_reason.clear();
    const QString folder = folderOf(m_path);
    if (!QDir().mkpath(folder)) {
        m_reason = folderReason(folder);
        return Result::Unprotected;
    }
    // Checked beforehand because CreateFileW refuses a folder with ERROR_ACCESS_DENIED, which
    // would be reported below as forbidden writing.
    if (QFileInfo(m_path).isDir()) {
        m_reason = QStringLiteral("« %1 » est un dossier").arg(m_path);
        return Result::Unprotected;
    }
    // Shared for reading, writing and deletion: only the byte lock below
    // tells two acquisitions apart.
    const std::wstring name
            = QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath()).toStdWString();
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_ACCESS_DENIED:
            m_reason = QStringLiteral("écriture interdite dans le dossier « %1 »").arg(folder);
            break;
        case ERROR_WRITE_PROTECT:
            m_reason = QStringLiteral("disque en lecture seule");
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            m_reason = QStringLiteral("disque plein");
            break;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:
            m_reason = QStringLiteral("« %1 » n'est pas un dossier").arg(folder);
            break;
        default:
            m_reason = QStringLiteral("erreur système %1").arg(GetLastError());
            break;
        }
        return Result::Unprotected;
    }
    // The zeroed OVERLAPPED places the lock at offset 0, one byte long. Windows allows a locked
    // range beyond the end of the file, so an empty file will do.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        // Read before CloseHandle, which may change the last error.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return Result::Busy;
        m_reason = QStringLiteral("le disque ne prend pas de verrou");
        return Result::Unprotected;
    }
    m_handle = handle;
    return Result::Held;
}

void DataFolderLock::release()
{
    if (!isHeld())
        return;
    // The file stays: deleting it would race with the next opener, and an
    // unlocked file is free to take.
    OVERLAPPED whole{};
    // The range must be the very one acquire() locked: one byte at offset 0.
    UnlockFileEx(static_cast<HANDLE>(m_handle), 0, 1, 0, &whole);
    CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}

#else

bool DataFolderLock::isHeld() const
{
    // 0 is a valid descriptor, so -1 stands for none.
    return m_fd >= 0;
}

DataFolderLock::Result DataFolderLock::acquire()
{
    // Needed for more than speed: flock belongs to the open file, so a second open() here would
    // conflict with this object's own lock and give Busy.
    if (isHeld())
        return Result::Held;
    m_reason.clear();
    const QString folder = folderOf(m_path);
    if (!QDir().mkpath(folder)) {
        m_reason = folderReason(folder);
        return Result::Unprotected;
    }
    const QByteArray name = QFile::encodeName(m_path);
    // A holder that releases unlinks the file; whoever opened that file in
    // between holds a lock on nothing and tries again on the new one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Never through a link, and never blocking on a FIFO.
        const int fd = ::open(name.constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) {
            m_reason = errnoReason(errno, m_path);
            return Result::Unprotected;
        }
        struct stat opened
        {
        };
        // O_NONBLOCK lets the opening of a FIFO return at once; the FIFO, or anything else that is
        // not a regular file, is then refused here.
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            m_reason = QStringLiteral("« %1 » n'est pas un fichier ordinaire").arg(m_path);
            return Result::Unprotected;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved before close(), which may overwrite errno.
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return Result::Busy;
            m_reason = errnoReason(error, m_path);
            return Result::Unprotected;
        }
        struct stat named
        {
        };
        // The lock counts only if the name still leads to the file that was locked. Say A holds
        // inode 10 and B opens it; A unlinks it and closes, then B's flock succeeds on inode 10.
        // The name is now gone or leads to inode 11, so B closes and starts over. Without this
        // check, B and the holder of inode 11 would both believe they hold the folder.
        if (::lstat(name.constData(), &named) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino) {
            m_fd = fd;
            return Result::Held;
        }
        ::close(fd);
    }
    // Sixteen attempts that each locked an abandoned file mean others keep taking and leaving the
    // folder, so it counts as busy.
    return Result::Busy;
}

void DataFolderLock::release()
{
    if (!isHeld())
        return;
    // Unlinked while still locked, so no one can take the file being left.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    // Makes a second release(), such as the destructor's, do nothing, and lets acquire() start
    // afresh.
    m_fd = -1;
}

#endif
