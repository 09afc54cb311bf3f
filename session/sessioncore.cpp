#include "session/sessioncore.h"

#include "acquisition/datafiles.h"

#include "mqtt/enginepublishing.h"
#include "mqtt/mqttpublisher.h"

#include <QJsonDocument>
#include <QJsonObject>

SessionCore::SessionCore(AcquisitionSession *session) : m_session(session)
{
    connectEngine();
}

SessionCore::~SessionCore()
{
    m_bus.reset();
    endAcquisition();
    // The parts go before the link they may still write through.
    m_parts.clear();
    m_publisher.reset();
}

void SessionCore::toSession(std::function<void(AcquisitionSession &)> call)
{
    AcquisitionSession *session = m_session;
    QMetaObject::invokeMethod(
            session, [session, call = std::move(call)] { call(*session); }, Qt::QueuedConnection);
}

void SessionCore::connectEngine()
{
    // Every connection here is direct: the engine and the core share this
    // thread, and only toSession crosses to the view's.
    connect(&engine, &AcquisitionEngine::trace, this, [this](const QString &line) {
        toSession([line](AcquisitionSession &s) { emit s.trace(line); });
    });
    connect(&engine, &AcquisitionEngine::detail, this, [this](const QString &line) {
        toSession([line](AcquisitionSession &s) { emit s.detail(line); });
    });
    connect(&engine, &AcquisitionEngine::started, this,
            [this](const QDateTime &start, const QString &logFileName) {
                toSession([start, logFileName](AcquisitionSession &s) {
                    s.m_startTime = start;
                    s.m_logFileName = logFileName;
                    s.m_cycleCount = 0;
                    emit s.started(start, logFileName);
                });
                for (const auto &part : m_parts)
                    part->acquisitionStarted(start, logFileName, *this);
            });
    connect(&engine, &AcquisitionEngine::startFailed, this,
            [this](const QString &port, const QString &reason) {
                toSession([port, reason](AcquisitionSession &s) {
                    emit s.startFailed(port, reason);
                });
            });
    connect(&engine, &AcquisitionEngine::readingTaken, this,
            [this](const QDateTime &when, qint64 elapsed, qint32 cycle, const Reading &reading) {
                m_lastReading = reading;
                toSession([when, elapsed, cycle, reading](AcquisitionSession &s) {
                    s.m_cycleCount = cycle;
                    emit s.readingTaken(when, elapsed, cycle, reading);
                });
            });
    connect(&engine, &AcquisitionEngine::requestWritten, this,
            [this](const QDateTime &when, qint32 cycle, const RequestResult &result) {
                toSession([when, cycle, result](AcquisitionSession &s) {
                    emit s.requestWritten(when, cycle, result);
                });
                const CycleContext c = context(when);
                for (const auto &part : m_parts)
                    part->requestWritten(c, result, *this);
            });
    connect(&engine, &AcquisitionEngine::journaled, this, [this](const journal::Event &event) {
        toSession([event](AcquisitionSession &s) { emit s.journaled(event); });
    });
    connect(&engine, &AcquisitionEngine::linesWritten, this,
            [this](const QString &path, const QStringList &lines) {
                for (const auto &part : m_parts)
                    part->linesWritten(path, lines);
            });
    connect(&engine, &AcquisitionEngine::dataFileNotWritten, this, [this](const QString &path) {
        toSession([path](AcquisitionSession &s) { emit s.dataFileNotWritten(path); });
    });
    connect(&engine, &AcquisitionEngine::dataFilesWritten, this,
            [this] { toSession([](AcquisitionSession &s) { emit s.dataFilesWritten(); }); });
    connect(&engine, &AcquisitionEngine::healthChanged, this, [this] { reportLink(); });
    connect(&link, &ControllerLink::stateChanged, this, [this] { reportLink(); });
}

void SessionCore::reportLink()
{
    const LinkReport report = link.report();
    toSession([report](AcquisitionSession &s) {
        s.m_link = report;
        emit s.linkChanged(report);
    });
}

CycleContext SessionCore::context(const QDateTime &when, int cyclesAhead) const
{
    CycleContext c;
    c.when = when;
    c.elapsedSeconds = engine.startTime().secsTo(when);
    c.monotonicMs = m_steady.isValid() ? m_steady.elapsed() : 0;
    c.cycle = engine.cycleCount() + cyclesAhead;
    c.link = link.status();
    return c;
}

void SessionCore::addPart(SessionPart *part)
{
    m_parts.emplace_back(part);
}

void SessionCore::preparePublisher(const std::optional<MqttSettings> &settings)
{
    // The same settings keep the same connection from one start to the next.
    if (m_publisher && settings && m_publisher->settings().toString() == settings->toString()
        && m_publisher->settings().password == settings->password)
        return;
    m_publisher.reset();
    if (!settings)
        return;
    // Created here so that its connections to the engine are direct: a
    // reading is queued for the broker in the cycle that took it.
    m_publisher = enginepublishing::publish(engine, *settings, [this](const QString &line) {
        toSession([line](AcquisitionSession &s) { emit s.trace(line); });
    });
}

void SessionCore::endAcquisition()
{
    if (!engine.isRunning())
        return;
    for (const auto &part : m_parts)
        part->acquisitionStopped(*this);
    engine.stop();
    // A clean stop leaves the broker true: nothing is connected any more.
    if (m_publisher)
        m_publisher->publishLink(LinkStatus::NotConnected);
}

bool SessionCore::startBus(const SessionSettings &settings)
{
    BusCore::Hooks hooks;
    hooks.trace = [this](const QString &line) {
        toSession([line](AcquisitionSession &s) { emit s.trace(line); });
    };
    hooks.cycle = [this](const BusCycle &cycle) {
        toSession([cycle](AcquisitionSession &s) {
            if (cycle.index == 0)
                s.m_link = cycle.link;
            emit s.controllerCycle(cycle);
        });
    };
    hooks.started = [this](const QDateTime &start, const QString &logFileName) {
        toSession([start, logFileName](AcquisitionSession &s) {
            s.m_startTime = start;
            s.m_logFileName = logFileName;
            s.m_cycleCount = 0;
            emit s.started(start, logFileName);
        });
    };
    hooks.startFailed = [this](const QString &port, const QString &reason) {
        toSession([port, reason](AcquisitionSession &s) { emit s.startFailed(port, reason); });
    };
    m_bus = std::make_unique<BusCore>(link, settings.controllers, std::move(hooks));
    if (settings.busParts)
        for (int i = 0; i < settings.controllers.size(); ++i)
            m_bus->setParts(i, settings.busParts(i, settings.controllers[i]));
    link.setLineSettings(settings.line);
    return m_bus->start(settings.portName, settings.publishing);
}

void SessionCore::start(const SessionSettings &settings)
{
    endAcquisition();
    if (m_bus)
        m_bus->stop();
    m_bus.reset();
    if (!settings.controllers.isEmpty()) {
        m_publisher.reset();
        const bool ok = startBus(settings);
        toSession([ok](AcquisitionSession &s) {
            ++s.m_cyclesDone;
            s.setState(ok ? AcquisitionSession::State::Running : AcquisitionSession::State::Failed);
            if (ok)
                emit s.cycleFinished(0);
        });
        return;
    }
    preparePublisher(settings.publishing);
    link.setLineSettings(settings.line);
    m_steady.start();
    const bool ok = engine.start(settings.portName);
    if (ok) {
        const CycleContext c = context(engine.startTime());
        for (const auto &part : m_parts)
            part->afterReading(c, m_lastReading, *this);
    } else {
        // Nothing will be published: what is queued need not be waited for.
        if (m_publisher)
            m_publisher->stop(0);
        m_publisher.reset();
    }
    toSession([ok](AcquisitionSession &s) {
        ++s.m_cyclesDone;
        s.setState(ok ? AcquisitionSession::State::Running : AcquisitionSession::State::Failed);
        if (ok)
            emit s.cycleFinished(0);
    });
}

void SessionCore::runCycle(PendingRequests requests, int target)
{
    if (m_bus) {
        m_bus->runRound({{target, requests}});
        const qint32 round = m_bus->roundCount();
        toSession([round](AcquisitionSession &s) {
            ++s.m_cyclesDone;
            s.m_cycleCount = round;
            emit s.cycleFinished(round);
        });
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    if (engine.isRunning()) {
        // The engine counts the cycle once it runs it.
        const CycleContext before = context(now, 1);
        for (const auto &part : m_parts)
            part->beforeWrites(before, requests, *this);
    }
    engine.runCycle(requests, now);
    if (engine.isRunning()) {
        const CycleContext after = context(now);
        for (const auto &part : m_parts)
            part->afterReading(after, m_lastReading, *this);
    }
    const qint32 cycle = engine.cycleCount();
    toSession([cycle](AcquisitionSession &s) {
        ++s.m_cyclesDone;
        emit s.cycleFinished(cycle);
    });
}

void SessionCore::stop()
{
    if (m_bus)
        m_bus->stop();
    m_bus.reset();
    endAcquisition();
    link.close();
    // "offline", and what is still queued, within the publisher's bound.
    m_publisher.reset();
    reportLink();
    toSession([](AcquisitionSession &s) { s.setState(AcquisitionSession::State::Idle); });
}

RequestResult SessionCore::writeMode(OperatingMode mode)
{
    return engine.request(RequestKind::Mode, mode == OperatingMode::Manual ? 2.0 : 1.0, mode);
}

RequestResult SessionCore::writeSetpoint(double value)
{
    return engine.request(RequestKind::Setpoint, value);
}

RequestResult SessionCore::writeOutput(double value)
{
    return engine.request(RequestKind::Output, value);
}

void SessionCore::event(const QString &kind, const QString &text)
{
    engine.journalEvent(kind, text);
    if (m_publisher) {
        const QJsonObject json{
                {QStringLiteral("time"), datafiles::isoTime(QDateTime::currentDateTime())},
                {QStringLiteral("cycle"), engine.cycleCount()},
                {QStringLiteral("kind"), kind},
                {QStringLiteral("text"), text},
        };
        m_publisher->publishEvent(QJsonDocument(json).toJson(QJsonDocument::Compact));
    }
}

void SessionCore::publish(const QString &subtopic, const QByteArray &payload, bool retain)
{
    if (m_publisher)
        m_publisher->publishUnder(subtopic, payload, retain);
}

void SessionCore::condition(const QString &kind, bool active, double value, const QString &text)
{
    const CycleContext c = context(QDateTime::currentDateTime());
    for (const auto &part : m_parts)
        part->conditionChanged(c, kind, active, value, text, *this);
}
