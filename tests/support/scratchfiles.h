#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Makes a fresh temporary directory the current one between enter() and
// leave(), so that the relative paths of the settings files land in it.
// Meant for a test's init() and cleanup(); enter() fails the test when the
// directory cannot be made or entered.
class TemporaryCurrentDir
{
public:
    void enter();
    void leave();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

// Creates the missing directories on the way; fails the test when the file
// cannot be written whole.
void writeBytes(const QString &path, const QByteArray &bytes);
// Empty when the file cannot be read.
QByteArray readBytes(const QString &path);
// text in the locale's encoding, as the data and settings files hold it.
QByteArray locallyEncoded(const QString &text);

// The acquisition logs in a data folder, without the journals beside them.
QStringList acquisitionLogs(const QString &dataFolder);
