#pragma once

#include "notify/notifysettings.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <deque>

class QThread;

// Sends mails by libcurl's SMTP from a thread of its own, so that no cycle
// ever waits on a mail server: send() only queues, and a full queue drops
// the mail with a line that says so. A failed send is tried again after
// 5 s, 20 s, 60 s and 180 s, then given up; each outcome is reported.
class MailSender : public QObject
{
    Q_OBJECT
public:
    struct Mail
    {
        QString subject;
        QString body; // plain text, lines ending in "\n"
        QString what; // for the lines told: "« Température haute » (montée)"
    };

    // retryBaseMs scales the back-off (tests make it short).
    explicit MailSender(const notify::MailSettings &settings, int retryBaseMs = 5000,
                        QObject *parent = nullptr);
    // Gives what is queued up to 5 s to go, then ends the transfer under way.
    ~MailSender() override;

    // From any thread; false when the queue was full.
    bool send(const Mail &mail);
    const notify::MailSettings &settings() const { return m_settings; }

    static constexpr int queueLimit = 32;
    static constexpr int attempts = 5;

    // The message as it goes on the wire: headers and body, CR LF.
    static QByteArray message(const notify::MailSettings &settings, const Mail &mail);

signals:
    // A French line: sent, failed and tried again, given up. Emitted on the
    // sender's thread, so queued to a receiver on another.
    void reported(const QString &text);

private:
    struct Queued
    {
        Mail mail;
        int tries = 0;
        qint64 notBeforeMs = 0; // on the steady clock of m_clock
    };

    void run();
    // Empty on success, else libcurl's reason.
    QString transfer(const QByteArray &message);

    const notify::MailSettings m_settings;
    const int m_retryBaseMs;
    QThread *m_thread = nullptr;
    // The queue and the stop are guarded by m_mutex; m_wake tells the
    // sender's thread of either.
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Queued> m_queue;
    bool m_stopping = false;
    // Read by libcurl's progress callback on the sender's thread.
    std::atomic<bool> m_abort{false};
};
