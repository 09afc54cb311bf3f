#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Word of an alarm outside the program, config/config_notifications.ini:
// a command run at each change, and a mail at each rise and clear.
namespace notify {

inline const QString settingsPath = QStringLiteral("config/config_notifications.ini");

struct CommandSettings
{
    bool enabled = false;
    QString executable; // an absolute path, run without a shell
    QStringList arguments; // split as a command line, quotes kept together
    bool operator==(const CommandSettings &) const = default;
};

struct MailSettings
{
    bool enabled = false;
    QString server; // smtp://host or smtps://host
    int port = 0; // 0: the scheme's own
    QString from;
    QStringList to;
    QString user;
    QString password; // from fichier_mot_de_passe; never written anywhere
    bool startTls = false;
    bool operator==(const MailSettings &) const = default;
};

struct NotifySettings
{
    QString furnace; // [four] nom: what the mail and the command name
    CommandSettings command;
    MailSettings mail;
    bool operator==(const NotifySettings &) const = default;
};

struct ReadResult
{
    NotifySettings settings;
    // French, each naming the file, the section and the key; a notifier
    // with a bad line stays off.
    QStringList errors;
};

// Parses the file's bytes; fileName is for the messages and the password
// file's folder.
ReadResult parse(const QByteArray &bytes, const QString &fileName);
// Reads the file through the bounded settings read; a missing file is
// every notifier off and no message.
ReadResult load(const QString &path = settingsPath);

} // namespace notify
