/*
 * Gives tests a scratch current directory, whole-file reads and writes, text in the locale's
 * encoding and a listing of acquisition logs.
 */
#include "support/scratchfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTest>

void TemporaryCurrentDir::enter()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TemporaryCurrentDir::leave()
{
    // Moves out first, so that the directory being deleted is no longer the current one.
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed QVERIFY returns from this function only: the calling test is marked as failed but
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QStringList acquisitionLogs(const QString &dataFolder)
{
    QStringList logs
            = QDir(dataFolder).entryList({QStringLiteral("data_2704_2*.txt")}, QDir::Files);
    // The wildcard also matches names ending in _journal.txt, hence this second pass.
    logs.removeIf([](const QString &name) { return name.endsWith(QLatin1String("_journal.txt")); });
    return logs;
}

QByteArray locallyEncoded(const QString &text)
{
    QStringEncoder encode(QStringConverter::System);
    return encode(text);
}
