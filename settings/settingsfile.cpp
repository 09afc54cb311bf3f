#include "settings/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace settingsfile {

namespace {

ReadResult failure(ReadResult::Status status, const QString &error)
{
    ReadResult result;
    result.status = status;
    result.error = error;
    return result;
}

ReadResult notRegular(const QString &path)
{
    return failure(ReadResult::Status::NotRegular,
                   QStringLiteral("%1 n'est pas un fichier ordinaire").arg(path));
}

ReadResult unreadable(const QString &path)
{
    return failure(ReadResult::Status::Unreadable,
                   QStringLiteral("%1 ne peut pas être lu").arg(path));
}

ReadResult readOpenFile(QFile &file, const QString &path, qint64 maxBytes)
{
    // One byte past the bound tells a file that is too large from one that
    // is exactly at it, whatever the size the system reported.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return unreadable(path);
    if (bytes.size() > maxBytes)
        return failure(ReadResult::Status::TooLarge,
                       QStringLiteral("%1 dépasse %2 octets").arg(path).arg(maxBytes));
    ReadResult result;
    result.status = ReadResult::Status::Ok;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace

ReadResult readBounded(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
#ifdef Q_OS_UNIX
    // The type is checked on the descriptor itself, after an open that
    // cannot block, so nothing swapped in between can hang the reader.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return info.exists() ? unreadable(path) : ReadResult{};
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return unreadable(path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular(path);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return unreadable(path);
    }
    return readOpenFile(file, path, maxBytes);
#else
    // Windows has no FIFO on a file path; a device or a directory is still
    // refused.
    if (!info.isFile())
        return notRegular(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(path);
    return readOpenFile(file, path, maxBytes);
#endif
}

std::optional<QString> readFirstLine(const QString &path)
{
    const ReadResult read = readBounded(path);
    if (read.status == ReadResult::Status::Missing || read.status == ReadResult::Status::NotRegular)
        return std::nullopt;
    if (!read.ok())
        return QString();
    QTextStream in(read.bytes);
    in.setEncoding(QStringConverter::System);
    return in.readLine();
}

bool isIgnored(const QString &path)
{
    return readBounded(path).status == ReadResult::Status::NotRegular;
}

QString ignoredReport(const QString &path)
{
    return QStringLiteral("==> Fichier %1 ignoré : ce n'est pas un fichier ordinaire").arg(path);
}

bool saveLine(const QString &path, const QString &text)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    // Written beside the old file and renamed over it, so a save that fails
    // half-way cannot leave a truncated setting behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::System);
    out << text;
    out.flush();
    if (out.status() != QTextStream::Ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

int measurementDelayFromText(const QString &text)
{
    const int seconds = text.toInt(nullptr, 10);
    return seconds <= shortestDelay ? shortestDelay : seconds;
}

} // namespace settingsfile
