/*
 * Pushes file contents and folder entries down to the disk, through Win32 or POSIX calls; a newly
 * created file needs both, syncData() for its bytes and syncDirectoryOf() for its name.
 */
#include "acquisition/durable.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace durable {

bool syncData(QFile &file)
{
    // QFile's own buffer goes first: the system call can sync only what the system already has.
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
#else
    return ::fdatasync(file.handle()) == 0;
#endif
}

bool syncDirectoryOf(const QString &path)
{
#ifdef Q_OS_WIN
    // NTFS journals its folder entries; a folder cannot be flushed there.
    Q_UNUSED(path);
    return true;
#else
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
#endif
}

} // namespace durable
