/*
 * Turns alarm changes into a run of the operator's command and a mail, each through a sender that
 * prepare() builds from m_settings. acquisitionStarted() comes first: it loads the settings,
 * builds the senders and reports what is on. afterReading() then keeps the last 30 minutes of
 * valid values, from which alarmEvent() puts the lowest and highest into a mail. Lines from this
 * class and from both senders go through say(), to the session's journal while m_actions is set
 * and as the reported signal in either case.
 */
#include "notify/notifypart.h"

#include "link/floatcodec.h"
#include "notify/commandrunner.h"
#include "notify/mailsender.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace alarms;

namespace {

const QString eventKind = QStringLiteral("notification");
// The mail's text names the 30 minutes in words, so the two must change together.
constexpr qint64 historyMs = 30 * 60 * 1000;

QString frenchEvent(const QString &event)
{
    if (event == QLatin1String("rise"))
        return QStringLiteral("montee");
    if (event == QLatin1String("clear"))
        return QStringLiteral("retombee");
    return QStringLiteral("acquittement");
}

QString withUnit(double value, Kind kind)
{
    return std::isfinite(value) ? floatcodec::valueText(value) + QLatin1Char(' ') + unitOf(kind)
                                : QStringLiteral("inconnue");
}

QJsonValue jsonNumber(double value)
{
    // JSON has no NaN or infinity. The default QJsonValue is null, so the key stays in the object
    // with no value.
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

QJsonValue jsonTime(const QDateTime &when)
{
    // ISODate writes no offset for a local time, so the time is first given its own: 14:00 at two
    // hours ahead of UTC ends in "T14:00:00+02:00".
    return when.isValid()
            ? QJsonValue(when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate))
            : QJsonValue();
}

} // namespace

NotifyPart::NotifyPart(QObject *parent) : SessionPart(parent)
{
    qRegisterMetaType<alarms::AlarmStatus>();
}

NotifyPart::~NotifyPart() = default;

void NotifyPart::readSettingsAtEachStart(const QString &path)
{
    // Kept for acquisitionStarted(), which reads the file at each start and replaces what
    // setSettings() gave. With an empty path those settings stay.
    m_path = path;
}

void NotifyPart::setSettings(const notify::NotifySettings &settings)
{
    m_settings = settings;
}

void NotifyPart::setTimings(int retryBaseMs, int commandLimitMs)
{
    m_retryBaseMs = retryBaseMs;
    m_commandLimitMs = commandLimitMs;
    // The timings are not part of the settings prepare() compares, so this makes it rebuild the
    // senders at the next start.
    m_haveSenders = false;
}

void NotifyPart::say(const QString &text)
{
    // Null after a stop, when a mail may still be reporting its outcome; the line then goes out as
    // the signal alone.
    if (m_actions)
        m_actions->event(eventKind, text);
    emit reported(text);
}

void NotifyPart::prepare()
{
    // The same settings keep the same senders, and what they hold.
    if (m_haveSenders && m_prepared == m_settings)
        return;
    // Destroying the old senders kills commands still running and may block while the old mail
    // thread finishes, for up to 5 s and then up to 5 s more after the abort.
    m_command.reset();
    m_mail.reset();
    m_prepared = m_settings;
    m_haveSenders = true;
    if (m_settings.command.enabled) {
        m_command = std::make_unique<CommandRunner>(m_settings.command, m_commandLimitMs);
        connect(m_command.get(), &CommandRunner::reported, this, &NotifyPart::say);
    }
    if (m_settings.mail.enabled) {
        m_mail = std::make_unique<MailSender>(m_settings.mail, m_retryBaseMs);
        // Queued: the sender's thread tells, this one writes the journal.
        connect(m_mail.get(), &MailSender::reported, this, &NotifyPart::say, Qt::QueuedConnection);
    }
}

void NotifyPart::acquisitionStarted(const QDateTime &start, const QString &logFileName,
                                    SessionActions &actions)
{
    Q_UNUSED(start);
    Q_UNUSED(logFileName);
    // Set before the load, so that errors in the file reach the journal too.
    m_actions = &actions;
    m_history.clear();
    if (!m_path.isEmpty()) {
        const notify::ReadResult read = notify::load(m_path);
        for (const QString &error : read.errors)
            say(error);
        m_settings = read.settings;
    }
    // A non-empty m_furnaceName replaces the loaded name before prepare(), which compares the
    // whole settings with those of the current senders.
    if (!m_furnaceName.isEmpty())
        m_settings.furnace = m_furnaceName;
    prepare();
    if (m_settings.command.enabled) {
        // These checks only warn. The command stays on and is tried at each alarm, so a file put
        // in place later is used.
        const QFileInfo file(m_settings.command.executable);
        if (!file.exists())
            say(QStringLiteral("Commande de notification %1 introuvable ; elle sera essayée à "
                               "chaque alarme.")
                        .arg(m_settings.command.executable));
        else if (!file.isExecutable() || !file.isFile())
            say(QStringLiteral("Commande de notification %1 : ce n'est pas un fichier "
                               "exécutable.")
                        .arg(m_settings.command.executable));
    }
    QStringList on;
    if (m_command)
        on << QStringLiteral("commande %1").arg(m_settings.command.executable);
    if (m_mail)
        on << QStringLiteral("courriels à %1 par %2")
                        .arg(m_settings.mail.to.join(QStringLiteral(", ")), m_settings.mail.server);
    if (!on.isEmpty())
        say(QStringLiteral("Notifications des alarmes : ") + on.join(QStringLiteral(", ")));
}

void NotifyPart::acquisitionStopped(SessionActions &actions)
{
    Q_UNUSED(actions);
    m_actions = nullptr;
}

void NotifyPart::afterReading(const CycleContext &context, const Reading &reading,
                              SessionActions &actions)
{
    m_actions = &actions;
    // An invalid reading adds no value but still lets old ones be dropped, so after more than 30
    // minutes without a valid value the history is empty and the mail says so.
    if (reading.processValue.isValid())
        m_history.emplace_back(context.monotonicMs, reading.processValue.number);
    // The values are in time order, so the loop can stop at the first one young enough. At
    // 2,000,000 ms it drops those before 200,000 ms and keeps one at exactly 200,000 ms.
    while (!m_history.empty() && m_history.front().first < context.monotonicMs - historyMs)
        m_history.pop_front();
}

QString NotifyPart::mailSubject(const AlarmStatus &status, const QString &event) const
{
    // Two wordings are enough, because alarmEvent() sends no mail for an acknowledgement.
    return QStringLiteral("[kolvane] %1 : alarme « %2 » %3")
            .arg(m_settings.furnace, titleOf(status),
                 event == QLatin1String("rise") ? QStringLiteral("active")
                                                : QStringLiteral("retombée"));
}

QString NotifyPart::mailBody(const AlarmStatus &status, const QString &event,
                             const QDateTime &now) const
{
    const QString time = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QStringList lines;
    lines << QStringLiteral("Four : %1").arg(m_settings.furnace);
    lines << QStringLiteral("Alarme : %1 (priorité %2)")
                     .arg(titleOf(status), priorityKey(status.priority));
    lines << QStringLiteral("Événement : %1")
                     .arg(event == QLatin1String("rise") ? QStringLiteral("l'alarme est active")
                                                         : QStringLiteral("l'alarme est retombée"));
    lines << QStringLiteral("État : %1").arg(stateText(status.state));
    // Kinds with a threshold, and NoReading, show all three figures, with "inconnue" for one that
    // is not finite; other kinds show a value if there is one.
    if (takesThreshold(status.kind) || status.kind == Kind::NoReading) {
        lines << QStringLiteral("Valeur au changement : %1")
                         .arg(withUnit(status.value, status.kind));
        lines << QStringLiteral("Valeur actuelle : %1").arg(withUnit(status.current, status.kind));
        lines << QStringLiteral("Seuil : %1").arg(withUnit(status.threshold, status.kind));
    } else if (std::isfinite(status.value)) {
        lines << QStringLiteral("Valeur : %1").arg(withUnit(status.value, status.kind));
    }
    if (!status.note.isEmpty())
        lines << QStringLiteral("Détail : %1").arg(status.note);
    if (status.since.isValid())
        lines << QStringLiteral("Active depuis : %1").arg(status.since.toString(time));
    if (status.returned.isValid() && !isActive(status.state))
        lines << QStringLiteral("Retombée à : %1").arg(status.returned.toString(time));
    if (!m_history.empty()) {
        double low = m_history.front().second, high = low;
        for (const auto &[ms, value] : m_history)
            low = std::min(low, value), high = std::max(high, value);
        lines << QStringLiteral("Température sur les 30 dernières minutes : minimum %1 °C, "
                                "maximum %2 °C")
                         .arg(floatcodec::valueText(low), floatcodec::valueText(high));
    } else {
        lines << QStringLiteral("Température sur les 30 dernières minutes : aucune mesure valide");
    }
    lines << QString() << QStringLiteral("Envoyé par kolvane le %1.").arg(now.toString(time));
    // Lines end in LF here; MailSender::message() turns them into CR LF.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QByteArray NotifyPart::eventJson(const AlarmStatus &status, const QString &event,
                                 const QDateTime &now) const
{
    QJsonObject json{
            {QStringLiteral("four"), m_settings.furnace},
            {QStringLiteral("alarme"), keyOf(status.kind)},
            {QStringLiteral("nom"), nameOf(status.kind)},
            {QStringLiteral("evenement"), frenchEvent(event)},
            {QStringLiteral("etat"), stateKey(status.state)},
            {QStringLiteral("priorite"), priorityKey(status.priority)},
            {QStringLiteral("valeur"), jsonNumber(status.value)},
            {QStringLiteral("valeur_actuelle"), jsonNumber(status.current)},
            {QStringLiteral("seuil"), jsonNumber(status.threshold)},
            {QStringLiteral("unite"), unitOf(status.kind)},
            {QStringLiteral("depuis"), jsonTime(status.since)},
            {QStringLiteral("retombee"), jsonTime(status.returned)},
            {QStringLiteral("heure"), jsonTime(now)},
            {QStringLiteral("texte"), changeText(status)},
    };
    // Compact JSON has no line breaks, so with the line feed added a command can read the event as
    // a single line.
    return QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n';
}

void NotifyPart::alarmEvent(const AlarmStatus &status, const QString &event)
{
    const QDateTime now = QDateTime::currentDateTime();
    // The command gets each event, acknowledgements and low priorities included, and can choose
    // for itself.
    if (m_command)
        m_command->run(eventJson(status, event, now), keyOf(status.kind), stateKey(status.state));
    // Mails for what matters, and not for an alarm set aside.
    if (m_mail && event != QLatin1String("acknowledge") && status.priority != Priority::Low
        && !status.shelvedUntil.isValid()) {
        MailSender::Mail mail;
        mail.subject = mailSubject(status, event);
        mail.body = mailBody(status, event, now);
        mail.what = QStringLiteral("l'alarme « %1 » (%2)")
                            .arg(titleOf(status),
                                 event == QLatin1String("rise") ? QStringLiteral("active")
                                                                : QStringLiteral("retombée"));
        // A refused mail never reaches the sender's thread, which therefore reports nothing about
        // it, so the line is said here.
        if (!m_mail->send(mail))
            say(QStringLiteral("Courriel pour %1 non envoyé : %2 courriels attendent déjà.")
                        .arg(mail.what)
                        .arg(MailSender::queueLimit));
    }
}
