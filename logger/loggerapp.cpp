/*
 * Runs an acquisition session without a window and turns its signals into console lines, readings
 * to one sink, and errors, traces and closing summaries to the other. Publishing settings and
 * parts are prepared first; start() then composes without a program whatever is still uncomposed
 * and starts the session. From there the session's state changes drive the rest: a failed start
 * becomes startFailed, and a return to idle prints the link summaries and becomes stopped.
 */
#include "logger/loggerapp.h"

#include "acquisition/datafiles.h"
#include "mqtt/enginepublishing.h"

#include <QStringList>

#include <utility>

LoggerApp::LoggerApp(const LoggerOptions &options, LoggerConsole console, QObject *parent)
    : QObject(parent), m_options(options), m_console(std::move(console)),
      m_delaySeconds(options.delaySeconds)
{
    // The session may ask for the delay from its own thread, hence the atomic; relaxed order is
    // enough because the number guards no other data.
    m_session.setDelaySource([this] { return m_delaySeconds.load(std::memory_order_relaxed); });
    connectSession();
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
    // A failed start emits startFailed alone; stopped follows only if stop() is called afterwards
    // and finds the Failed state.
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
                    // The map is empty when no controller has reported a cycle, and the session's
                    // own link is summed up instead. Otherwise its integer keys give the summaries
                    // in controller order.
                    if (m_busLinks.isEmpty())
                        m_console.err(m_session.link().closingSummary());
                    // On a bus, each controller's own.
                    for (auto it = m_busLinks.cbegin(); it != m_busLinks.cend(); ++it)
                        m_console.err(m_options.controllers.value(it.key()).name
                                      + QStringLiteral("  ") + it.value().closingSummary());
                    finish();
                    break;
                case AcquisitionSession::State::Starting:
                case AcquisitionSession::State::Stopping:
                    break;
                }
            });
    // Connected before the quiet test below, because the closing summaries need each controller's
    // latest link report even when no reading is printed.
    connect(&m_session, &AcquisitionSession::controllerCycle, this,
            [this](const BusCycle &c) { m_busLinks.insert(c.index, c.link); });
    if (m_options.quiet)
        return;
    connect(&m_session, &AcquisitionSession::readingTaken, this,
            [this](const QDateTime &when, qint64, qint32 cycle, const Reading &reading) {
                m_console.out(
                        readingLine(when, cycle, reading, linkStatusText(m_session.link().status)));
            });
    // On a bus, one line per controller, its name first.
    connect(&m_session, &AcquisitionSession::controllerCycle, this, [this](const BusCycle &c) {
        // An index past the configured list is printed as a number, so the line still shows where
        // it came from.
        const QString name = c.index < m_options.controllers.size()
                ? m_options.controllers[c.index].name
                : QString::number(c.index);
        m_console.out(name + QStringLiteral("  ")
                      + readingLine(c.when, c.cycle, c.reading, linkStatusText(c.link.status)));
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
    // start() passes this on to the session, so it has to be set before then.
    m_publishing = config.settings;
    return true;
}

const sessionparts::Parts &LoggerApp::composeParts(bool withProgram)
{
    // The first call decides about the program; later ones get the same parts whatever they pass.
    // So start() can pass false without undoing an earlier true.
    if (!m_composed) {
        // Each change of an alarm is a monitor line, so one line on stderr;
        // with no operator here, nothing is ever acknowledged.
        sessionparts::Description description;
        description.program = withProgram;
        description.setpointLimits = m_options.program.limits;
        m_parts = sessionparts::compose(m_session, description);
        m_composed = true;
    }
    return m_parts;
}

const std::vector<sessionparts::Parts> &
LoggerApp::composeBusParts(const std::function<bool(const BusController &)> &withProgram)
{
    if (!m_busComposed) {
        for (int i = 0; i < m_options.controllers.size(); ++i) {
            const BusController &c = m_options.controllers[i];
            sessionparts::Description description;
            // start() passes an empty function, and calling one would throw, so it is tested first
            // and means no program.
            description.program = withProgram && withProgram(c);
            description.setpointLimits = m_options.program.limits;
            // Entry i of the result belongs to controller i of the options; main() indexes it that
            // way.
            m_busParts.push_back(sessionparts::compose(
                    m_session, sessionparts::forController(c, description), i));
        }
        m_busComposed = true;
    }
    return m_busParts;
}

void LoggerApp::start()
{
    if (m_options.isBus())
        composeBusParts({});
    else
        composeParts(false);
    for (const QString &error : m_options.lineErrors)
        m_console.err(QStringLiteral("==> ") + error);
    SessionSettings settings{m_options.portName, m_publishing, m_options.line};
    if (m_options.isBus()) {
        settings.controllers = m_options.controllers;
    }
    m_session.start(settings);
}

void LoggerApp::stop()
{
    // Set before the state is examined: during Starting nothing more is done here, and the Running
    // handler in connectSession() reads the flag and stops then. During Stopping, the Idle handler
    // will finish the run.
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
    // Both the Idle handler and stop() on an idle session lead here, so a second arrival must emit
    // nothing.
    if (m_stopped)
        return;
    m_stopped = true;
    emit stopped();
}

QString LoggerApp::readingLine(const QDateTime &when, qint32 cycle, const Reading &reading,
                               const QString &linkState)
{
    // Two spaces separate fields because one field can hold a single space itself, as "cycle 3"
    // does.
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
