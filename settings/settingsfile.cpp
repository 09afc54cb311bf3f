#include "settings/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace settingsfile {

namespace {
constexpr int shortestDelay = 5;
}

std::optional<QString> readFirstLine(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QTextStream in(&file);
    in.setEncoding(QStringConverter::System);
    return in.readLine();
}

bool isIgnored(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile();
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
