/*
 * Takes mails from other threads through send() into m_queue, and delivers them one at a time on a
 * thread that the constructor starts and the destructor stops. That thread's loop, run(), picks
 * the mail due first, builds its text with message() and passes it to libcurl in transfer(); a
 * failed mail goes back into the queue with a later due time. m_mutex guards the queue and
 * m_stopping and is released during a transfer, so send() does not wait for the network. At a
 * stop, mails not yet tried can still get one try, and those that failed before are dropped.
 */
#include "notify/mailsender.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>

#include <curl/curl.h>

#include <mutex>

namespace {

// The position of libcurl's reads in the message. The bytes are not owned and must stay alive
// until the transfer ends.
struct Upload
{
    const QByteArray *data = nullptr;
    qsizetype offset = 0;
};

size_t readChunk(char *buffer, size_t size, size_t count, void *user)
{
    auto upload = static_cast<Upload *>(user);
    const qsizetype room = qsizetype(size * count);
    const qsizetype left = upload->data->size() - upload->offset;
    // A 100-byte message read with room for 64 gives 64 bytes, then 36, then 0, which libcurl
    // takes as the end.
    const qsizetype chunk = qMin(room, left);
    memcpy(buffer, upload->data->constData() + upload->offset, size_t(chunk));
    upload->offset += chunk;
    return size_t(chunk);
}

int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Non-zero ends the transfer: the program is closing.
    return static_cast<std::atomic<bool> *>(user)->load() ? 1 : 0;
}

// RFC 2047: a header's non-ASCII text as UTF-8 in base64.
QByteArray encodedWord(const QString &text)
{
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

} // namespace

MailSender::MailSender(const notify::MailSettings &settings, int retryBaseMs, QObject *parent)
    : QObject(parent), m_settings(settings), m_retryBaseMs(retryBaseMs)
{
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("kolvane-mail"));
    m_thread->start();
}

MailSender::~MailSender()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_wake.wakeAll();
    }
    // A transfer may last 30 s, longer than this wait, so m_abort then makes progress() end it.
    if (!m_thread->wait(QDeadlineTimer(5000))) {
        m_abort = true;
        m_thread->wait(QDeadlineTimer(5000));
    }
    delete m_thread;
}

bool MailSender::send(const Mail &mail)
{
    QMutexLocker lock(&m_mutex);
    if (m_queue.size() >= size_t(queueLimit) || m_stopping)
        return false;
    // A due time of 0 is already reached on run()'s clock, so a new mail is due at once and goes
    // before mails waiting for another try.
    m_queue.push_back(Queued{mail, 0, 0});
    m_wake.wakeAll();
    return true;
}

QByteArray MailSender::message(const notify::MailSettings &settings, const Mail &mail)
{
    QByteArray text;
    const auto header = [&text](const char *name, const QByteArray &value) {
        text += name;
        text += ": ";
        text += value;
        text += "\r\n";
    };
    header("Date", QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1());
    header("From", "kolvane <" + settings.from.toUtf8() + '>');
    QByteArray to;
    for (const QString &address : settings.to)
        to += (to.isEmpty() ? "<" : ", <") + address.toUtf8() + '>';
    header("To", to);
    header("Subject", encodedWord(mail.subject));
    const QString domain = settings.from.section(QLatin1Char('@'), 1);
    header("Message-ID",
           '<' + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@'
                   + domain.toUtf8() + '>');
    header("MIME-Version", "1.0");
    header("Content-Type", "text/plain; charset=UTF-8");
    header("Content-Transfer-Encoding", "8bit");
    text += "\r\n";
    QByteArray body = mail.body.toUtf8();
    // CR LF is first reduced to LF, or a line already ending in CR LF would come out with CR CR
    // LF.
    body.replace("\r\n", "\n").replace('\n', "\r\n");
    text += body;
    if (!text.endsWith("\r\n"))
        text += "\r\n";
    return text;
}

QString MailSender::transfer(const QByteArray &message)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("libcurl n'a pas pu démarrer");
    // libcurl writes its error text here, so the buffer must outlive the handle. It starts zeroed,
    // and if it is still empty after a failure, the general text for the code is used.
    char reason[CURL_ERROR_SIZE] = {};
    const QByteArray url = m_settings.server.toUtf8();
    const QByteArray from = '<' + m_settings.from.toUtf8() + '>';
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    curl_slist *recipients = nullptr;
    for (const QString &address : m_settings.to)
        recipients = curl_slist_append(recipients, ('<' + address.toUtf8() + '>').constData());
    Upload upload{&message, 0};

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Only mail: a server name cannot turn this into another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (m_settings.port > 0)
        curl_easy_setopt(curl, CURLOPT_PORT, long(m_settings.port));
    // CURLUSESSL_ALL makes the transfer fail if the server offers no TLS, instead of sending the
    // mail and password in clear.
    if (m_settings.startTls)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    // Timeouts must not use signals, as this runs beside other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // libcurl does not call progress() unless this is set to 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_abort);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK)
        return {};
    return reason[0] ? QString::fromUtf8(reason) : QString::fromUtf8(curl_easy_strerror(code));
}

void MailSender::run()
{
    QElapsedTimer clock;
    clock.start();
    QMutexLocker lock(&m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            // Checked with the queue empty, so a stop first works off what is queued.
            if (m_stopping)
                return;
            m_wake.wait(&m_mutex, QDeadlineTimer(1000));
            continue;
        }
        // The one due first; at a stop the waits for another try are over.
        auto next = std::min_element(
                m_queue.begin(), m_queue.end(),
                [](const Queued &a, const Queued &b) { return a.notBeforeMs < b.notBeforeMs; });
        const qint64 wait = next->notBeforeMs - clock.elapsed();
        if (m_stopping && next->tries > 0) {
            const Queued dropped = *next;
            m_queue.erase(next);
            lock.unlock();
            emit reported(QStringLiteral("Courriel pour %1 abandonné à l'arrêt, après %2 essais.")
                                  .arg(dropped.mail.what)
                                  .arg(dropped.tries));
            lock.relock();
            continue;
        }
        if (wait > 0 && !m_stopping) {
            // Sleeps at most 1 s, then picks again, since a new mail may be due before this one.
            m_wake.wait(&m_mutex, QDeadlineTimer(qMin<qint64>(wait, 1000)));
            continue;
        }
        // Copied and erased before unlocking: send() may change the deque during the transfer,
        // which would make the iterator invalid.
        Queued item = *next;
        m_queue.erase(next);
        lock.unlock();
        // After an abort the mails left are taken out without a transfer, so that the queue
        // empties and the loop ends.
        if (m_abort) {
            lock.relock();
            continue;
        }
        const QString reason = transfer(message(m_settings, item.mail));
        ++item.tries;
        const QString to = m_settings.to.join(QStringLiteral(", "));
        if (reason.isEmpty()) {
            emit reported(QStringLiteral("Courriel pour %1 envoyé à %2.").arg(item.mail.what, to));
        } else if (item.tries < attempts && !m_abort) {
            static constexpr int backOff[] = {1, 4, 12, 36};
            // With the default base of 5000 ms, the first failure waits 1 × 5000 ms = 5 s and the
            // fourth 36 × 5000 ms = 180 s. The fifth reaches the attempts limit and never gets
            // here, so the table needs attempts - 1 entries.
            const qint64 delay = qint64(backOff[item.tries - 1]) * m_retryBaseMs;
            emit reported(QStringLiteral("Courriel pour %1 non envoyé (%2, %3) : %4 ; nouvel "
                                         "essai dans %5 s.")
                                  .arg(item.mail.what, m_settings.server, to, reason)
                                  .arg(QString::number(delay / 1000.0, 'f', delay % 1000 ? 1 : 0)));
            item.notBeforeMs = clock.elapsed() + delay;
            lock.relock();
            m_queue.push_back(item);
            continue;
        } else {
            emit reported(QStringLiteral("Courriel pour %1 abandonné après %2 essais (%3) : %4.")
                                  .arg(item.mail.what)
                                  .arg(item.tries)
                                  .arg(m_settings.server, reason));
        }
        lock.relock();
    }
}
