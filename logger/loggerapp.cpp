#include "logger/loggerapp.h"

#include "mqtt/enginepublishing.h"

#include "acquisition/datafiles.h"

#include <QStringList>

#include <utility>

LoggerApp::LoggerApp(const LoggerOptions &options, LoggerConsole console, QObject *parent)
    : QObject(parent), m_options(options), m_console(std::move(console)),
      m_delaySeconds(options.delaySeconds)
{
    connectEngine();
    m_renderThread.owner = this;
}

LoggerApp::~LoggerApp()
{
    // No cycle may reach the link once it is being released.
    m_renderThread.stop();
}

void LoggerApp::connectEngine()
{
    connect(&m_engine, &AcquisitionEngine::trace, this,
            [this](const QString &line) { m_console.err(line); });
    connect(&m_engine, &AcquisitionEngine::startFailed, this,
            [this](const QString &port, const QString &reason) {
                m_console.err(QStringLiteral("==> Impossible de démarrer l'acquisition sur le "
                                             "port « %1 » : %2")
                                      .arg(port, reason));
            });
    if (m_options.quiet)
        return;
    connect(&m_engine, &AcquisitionEngine::readingTaken, this,
            [this](const QDateTime &when, qint64, qint32 cycle, const Reading &reading) {
                m_console.out(readingLine(when, cycle, reading, linkStateText(m_link)));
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

bool LoggerApp::start()
{
    // Connected before the start, so that its reading is published too.
    if (m_publishing)
        m_publisher = enginepublishing::publish(
                m_engine, *m_publishing, [this](const QString &line) { m_console.err(line); });
    if (!m_engine.start(m_options.portName)) {
        // No reading was published; unless it connected and said "online",
        // there is nothing for the broker to hear before the exit.
        if (m_publisher && !m_publisher->isConnected())
            m_publisher->stop(0);
        m_publisher.reset();
        return false;
    }
    m_renderThread.runState.storeRelease(1);
    m_renderThread.start();
    return true;
}

void LoggerApp::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_renderThread.stop();
    if (m_engine.isRunning())
        m_console.err(QStringLiteral("Bilan de la liaison : ") + healthSummary());
    m_engine.link().close();
    // "offline", and what is still queued, within the publisher's bound.
    m_publisher.reset();
    emit stopped();
}

void LoggerApp::runMeasurementCycle()
{
    m_engine.runCycle();
}

qint32 LoggerApp::measurementDelay() const
{
    return m_delaySeconds.load(std::memory_order_relaxed);
}

QString LoggerApp::readingLine(const QDateTime &when, qint32 cycle, const Reading &reading,
                               const QString &linkState)
{
    const QString sep = QStringLiteral("  ");
    return QStringList{
            when.toString(datafiles::lineStampPattern),
            QStringLiteral("cycle ") + QString::number(cycle),
            QStringLiteral("PV ") + textOf(reading.processValue),
            QStringLiteral("wSP ") + textOf(reading.workingSetpoint),
            QStringLiteral("tSP ") + textOf(reading.targetSetpoint),
            QStringLiteral("T_OP ") + textOf(reading.targetOutput),
            QStringLiteral("wOP ") + textOf(reading.workingOutput),
            textOf(reading.mode),
            linkState,
    }
            .join(sep);
}

QString LoggerApp::linkStateText(const ControllerLink &link)
{
    return linkStatusText(link.status());
}

QString LoggerApp::healthSummary() const
{
    return m_link.health().summary();
}
