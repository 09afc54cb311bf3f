#include "logger/loggerapp.h"

#include "acquisition/datafiles.h"
#include "alarms/alarmpart.h"
#include "mqtt/enginepublishing.h"
#include "notify/notifypart.h"
#include "record/sealpart.h"

#include <QStringList>

#include <utility>

LoggerApp::LoggerApp(const LoggerOptions &options, LoggerConsole console, QObject *parent)
    : QObject(parent), m_options(options), m_console(std::move(console)),
      m_delaySeconds(options.delaySeconds)
{
    m_session.setDelaySource([this] { return m_delaySeconds.load(std::memory_order_relaxed); });
    connectSession();
    // Every line of the log and the journal is sealed as it is written.
    m_session.addPart(new SealPart);
    // Each change of an alarm is a monitor line, so one line on stderr;
    // with no operator here, nothing is ever acknowledged.
    m_alarms = new AlarmPart;
    // Its temperature thresholds within the instrument's setpoints.
    m_alarms->readSettingsAtEachStart(alarms::settingsPath, options.program.limits);
    m_session.addPart(m_alarms);
    // Word of them outside: a command, mails. Both parts live on the
    // session's thread, so the notifier hears each change in its cycle.
    auto notifier = new NotifyPart;
    notifier->readSettingsAtEachStart();
    connect(m_alarms, &AlarmPart::notified, notifier, &NotifyPart::alarmEvent,
            Qt::DirectConnection);
    m_session.addPart(notifier);
}

LoggerApp::~LoggerApp() = default;

void LoggerApp::connectSession()
{
    connect(&m_session, &AcquisitionSession::trace, this,
            [this](const QString &line) { m_console.err(line); });
    // A write's encoding steps are a debug trace: three to five lines each.
    if (m_options.verbose)
        connect(&m_session, &AcquisitionSession::detail, this,
                [this](const QString &line) { m_console.err(line); });
    connect(&m_session, &AcquisitionSession::startFailed, this,
            [this](const QString &port, const QString &reason) {
                m_console.err(QStringLiteral("==> Impossible de démarrer l'acquisition sur le "
                                             "port « %1 » : %2")
                                      .arg(port, reason));
            });
    connect(&m_session, &AcquisitionSession::stateChanged, this,
            [this](AcquisitionSession::State state) {
                switch (state) {
                case AcquisitionSession::State::Failed:
                    emit startFailed();
                    break;
                case AcquisitionSession::State::Running:
                    // A stop asked for during the start is kept until it is done.
                    if (m_stopRequested)
                        m_session.stop();
                    break;
                case AcquisitionSession::State::Idle:
                    m_console.err(m_session.link().closingSummary());
                    finish();
                    break;
                case AcquisitionSession::State::Starting:
                case AcquisitionSession::State::Stopping:
                    break;
                }
            });
    if (m_options.quiet)
        return;
    connect(&m_session, &AcquisitionSession::readingTaken, this,
            [this](const QDateTime &when, qint64, qint32 cycle, const Reading &reading) {
                m_console.out(
                        readingLine(when, cycle, reading, linkStatusText(m_session.link().status)));
            });
}

bool LoggerApp::preparePublishing(QString *error)
{
    const MqttConfigResult config
            = enginepublishing::settingsFor(m_options.mqttUrl, m_options.portName);
    if (!config.ok()) {
        *error = config.error;
        return false;
    }
    m_publishing = config.settings;
    return true;
}

void LoggerApp::start()
{
    for (const QString &error : m_options.lineErrors)
        m_console.err(QStringLiteral("==> ") + error);
    m_session.start({m_options.portName, m_publishing, m_options.line});
}

void LoggerApp::stop()
{
    m_stopRequested = true;
    switch (m_session.state()) {
    case AcquisitionSession::State::Running:
        m_session.stop();
        break;
    case AcquisitionSession::State::Idle:
    case AcquisitionSession::State::Failed:
        finish();
        break;
    case AcquisitionSession::State::Starting:
    case AcquisitionSession::State::Stopping:
        break;
    }
}

void LoggerApp::finish()
{
    if (m_stopped)
        return;
    m_stopped = true;
    emit stopped();
}

QString LoggerApp::readingLine(const QDateTime &when, qint32 cycle, const Reading &reading,
                               const QString &linkState)
{
    QStringList fields{when.toString(datafiles::lineStampPattern),
                       QStringLiteral("cycle ") + QString::number(cycle)};
    for (const Field field : readOrder) {
        // The mode says itself ("Automatique"); the numbers need their key.
        if (field == Field::Mode)
            fields << textOf(reading, field);
        else
            fields << labelsOf(field).key + QLatin1Char(' ') + textOf(reading, field);
    }
    fields << linkState;
    return fields.join(QStringLiteral("  "));
}
