#include "logger/loggerapp.h"

#include "acquisition/datafiles.h"

#include <QStringList>

#include <utility>

LoggerApp::LoggerApp(const LoggerOptions &options, LoggerConsole console, QObject *parent)
    : QObject(parent), m_options(options), m_console(std::move(console)),
      m_delaySeconds(options.delaySeconds)
{
    connectEngine();
    if (!m_options.mqttUrl.isEmpty())
        connectPublisher(m_options.mqttUrl);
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

void LoggerApp::connectPublisher(const QString &url)
{
    // The publisher will listen to m_engine's readingTaken and
    // requestWritten here; until it exists the option is only accepted.
    m_console.err(QStringLiteral("==> Publication MQTT vers %1 pas encore disponible : "
                                 "l'acquisition continue sans elle")
                          .arg(url));
}

bool LoggerApp::start()
{
    if (!m_engine.start(m_options.portName))
        return false;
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
    switch (link.state()) {
    case ControllerLink::State::Closed:
        return QStringLiteral("non connecté");
    case ControllerLink::State::Open:
        return link.controllerSilent() ? QStringLiteral("régulateur muet")
                                       : QStringLiteral("connecté");
    case ControllerLink::State::Lost:
        break;
    }
    return QStringLiteral("liaison perdue");
}

QString LoggerApp::healthSummary() const
{
    const LinkHealth &h = m_link.health();
    return QStringLiteral("réponses %1 · sans réponse %2 · refusées %3 · écritures rejetées %4 · "
                          "reconnexions %5")
            .arg(h.answered)
            .arg(h.noAnswer)
            .arg(h.refused())
            .arg(h.writeRejected)
            .arg(h.reconnections);
}
