#include "session/sessioncore.h"

#include "acquisition/datafiles.h"

#include "mqtt/enginepublishing.h"
#include "mqtt/mqttpublisher.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace sessionnews;

SessionCore::SessionCore(const std::atomic<bool> &closing) : m_closing(closing)
{
    link.setCancel(&closing);
    collectFromEngine();
}

SessionCore::~SessionCore()
{
    m_bus.reset();
    endAcquisition();
    // The parts go before the link they may still write through.
    m_parts.clear();
    m_controllerParts.clear();
    // Closing the program: "offline" gets a short bound, the broker's will
    // covers the rest.
    if (m_publisher)
        m_publisher->stop(m_closing.load() ? 100 : 3000);
    m_publisher.reset();
}

template <typename F> void SessionCore::command(F &&work)
{
    ++m_commandDepth;
    work();
    --m_commandDepth;
    if (m_commandDepth == 0)
        flush();
}

void SessionCore::tell(Item item)
{
    m_news.items.push_back(std::move(item));
    if (m_commandDepth > 0 || m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &SessionCore::flush, Qt::QueuedConnection);
}

void SessionCore::flush()
{
    m_flushQueued = false;
    if (m_news.items.empty())
        return;
    SessionNews news;
    std::swap(news, m_news);
    emit delivered(news);
}

void SessionCore::collectFromEngine()
{
    // The engine's and the link's own signals, direct on this thread, only
    // add to what the views will hear; the cycle itself comes as a record.
    connect(&engine, &AcquisitionEngine::trace, this,
            [this](const QString &line) { tell(Trace{line}); });
    connect(&engine, &AcquisitionEngine::detail, this,
            [this](const QString &line) { tell(Detail{line}); });
    connect(&engine, &AcquisitionEngine::journaled, this,
            [this](const journal::Event &event) { tell(Journaled{event}); });
    // The lines on the disk go to the parts at once (the integrity seal).
    connect(&engine, &AcquisitionEngine::linesWritten, this,
            [this](const QString &path, const QStringList &lines) {
                for (const auto &part : m_parts)
                    part->linesWritten(path, lines);
            });
    connect(&engine, &AcquisitionEngine::dataFileNotWritten, this,
            [this](const QString &path) { tell(FileNotWritten{path}); });
    connect(&engine, &AcquisitionEngine::dataFilesWritten, this, [this] { tell(FilesWritten{}); });
    connect(&engine, &AcquisitionEngine::startFailed, this,
            [this](const QString &port, const QString &reason) {
                tell(StartFailed{port, reason});
            });
    connect(&engine, &AcquisitionEngine::healthChanged, this,
            [this] { tell(Link{link.report()}); });
    connect(&link, &ControllerLink::stateChanged, this, [this] { tell(Link{link.report()}); });
}

CycleContext SessionCore::context(const CycleRecord &record) const
{
    CycleContext c;
    c.when = record.when;
    c.elapsedSeconds = record.elapsedSeconds;
    c.monotonicMs = record.monotonicMs;
    c.cycle = record.cycle;
    c.link = record.link;
    return c;
}

CycleContext SessionCore::context(const CycleInstant &instant, int cyclesAhead) const
{
    CycleContext c;
    c.when = instant.wall;
    c.elapsedSeconds = instant.monotonicMs / 1000;
    c.monotonicMs = instant.monotonicMs;
    c.cycle = engine.cycleCount() + cyclesAhead;
    c.link = link.status();
    return c;
}

void SessionCore::addPart(SessionPart *part, int controller)
{
    if (controller < 0) {
        m_parts.emplace_back(part);
        return;
    }
    if (size_t(controller) >= m_controllerParts.size())
        m_controllerParts.resize(size_t(controller) + 1);
    m_controllerParts[size_t(controller)].emplace_back(part);
}

void SessionCore::addListener(std::function<void(const CycleRecord &)> listener)
{
    m_listeners.push_back(std::move(listener));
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
    m_publisher = enginepublishing::publish(this, *settings,
                                            [this](const QString &line) { tell(Trace{line}); });
}

void SessionCore::deliver(CycleRecord record, bool toParts)
{
    m_delivering = &record;
    const CycleContext c = context(record);
    for (int i = 0; i < record.writesBeforeReading; ++i)
        for (const auto &part : m_parts)
            part->requestWritten(c, record.writes[size_t(i)], *this);
    if (toParts)
        for (const auto &part : m_parts)
            part->afterReading(c, record.reading, *this);
    m_delivering = nullptr;
    // The log line is on disk: what leaves for the broker can be trusted
    // to be in the file too.
    if (m_publisher) {
        const auto publishWrites = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                m_publisher->publishRequest(record.when, record.cycle, record.writes[size_t(i)]);
        };
        publishWrites(0, record.writesBeforeReading);
        m_publisher->publishReading(record.when, record.elapsedSeconds, record.cycle,
                                    record.reading, record.link);
        publishWrites(record.writesBeforeReading, int(record.writes.size()));
    }
    // Each minute opened, a page opened mid-run gets the last two hours at
    // once.
    if (m_history.add(c.monotonicMs, record.when, record.reading))
        publish(QStringLiteral("history"), m_history.json(), true);
    for (const auto &listener : m_listeners)
        listener(record);
    tell(Cycle{std::move(record)});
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
    hooks.trace = [this](const QString &line) { tell(Trace{line}); };
    hooks.cycle = [this](const BusCycle &cycle) {
        // The session's own link report is the first controller's.
        if (cycle.index == 0)
            tell(Link{cycle.link});
        tell(ControllerCycle{cycle});
    };
    hooks.started = [this](const QDateTime &start, const QString &logFileName) {
        tell(Started{start, logFileName});
    };
    hooks.startFailed = [this](const QString &port, const QString &reason) {
        tell(StartFailed{port, reason});
    };
    m_bus = std::make_unique<BusCore>(link, settings.controllers, std::move(hooks));
    link.setLineSettings(settings.line);
    for (int i = 0; i < settings.controllers.size() && size_t(i) < m_controllerParts.size(); ++i) {
        std::vector<SessionPart *> parts;
        for (const auto &part : m_controllerParts[size_t(i)])
            parts.push_back(part.get());
        m_bus->setParts(i, std::move(parts));
    }
    return m_bus->start(settings.portName, settings.publishing);
}

void SessionCore::start(const SessionSettings &settings)
{
    command([&] {
        endAcquisition();
        m_bus.reset();
        if (!settings.controllers.isEmpty()) {
            m_publisher.reset();
            const bool ok = startBus(settings);
            tell(Done{ok ? Done::State::Running : Done::State::Failed,
                      ok ? std::optional<qint32>(0) : std::nullopt});
            return;
        }
        preparePublisher(settings.publishing);
        link.setLineSettings(settings.line);
        // Started is told as the engine says it, before the start's lines.
        const QMetaObject::Connection told
                = connect(&engine, &AcquisitionEngine::started, this,
                          [this](const QDateTime &start, const QString &logFileName) {
                              tell(Started{start, logFileName});
                              m_history.clear();
                              for (const auto &part : m_parts)
                                  part->acquisitionStarted(start, logFileName, *this);
                          });
        const bool ok = engine.start(settings.portName);
        m_instant = engine.cycleInstant();
        disconnect(told);
        if (ok) {
            deliver(engine.startRecord(), true);
        } else if (m_publisher) {
            // Nothing will be published: what is queued need not be waited for.
            m_publisher->stop(0);
            m_publisher.reset();
        }
        tell(Done{ok ? Done::State::Running : Done::State::Failed,
                  ok ? std::optional<qint32>(0) : std::nullopt});
    });
}

void SessionCore::runCycle(PendingRequests requests, int target)
{
    command([&] {
        if (m_bus) {
            m_bus->runRound({{target, requests}});
            tell(Done{Done::State::Unchanged, m_bus->roundCount()});
            return;
        }
        const CycleInstant now = engine.now();
        m_instant = now;
        if (engine.isRunning()) {
            // The engine counts the cycle once it runs it.
            const CycleContext before = context(now, 1);
            m_cyclesAhead = 1;
            for (const auto &part : m_parts)
                part->beforeWrites(before, requests, *this);
            m_cyclesAhead = 0;
        }
        CycleRecord record = engine.runCycle(requests, now);
        // Cut short by the session's end: nothing of it is kept. A tick
        // after a failed start still shows and logs what it read.
        if (!record.interrupted)
            deliver(std::move(record), engine.isRunning());
        tell(Done{Done::State::Unchanged, engine.cycleCount()});
    });
}

void SessionCore::stop()
{
    command([&] {
        // The bus's engines, parts and publishers end with it.
        m_bus.reset();
        endAcquisition();
        link.close();
        // "offline", and what is still queued, within the publisher's bound.
        m_publisher.reset();
        tell(Link{link.report()});
        tell(Done{Done::State::Idle, std::nullopt});
    });
}

QVariant SessionCore::exchange(const AcquisitionSession::LinkWork &work)
{
    QVariant result;
    command([&] { result = work(link, engine); });
    return result;
}

RequestResult SessionCore::written(const RequestResult &result)
{
    // A part's write while the record is delivered joins the record; at any
    // other time it is heard at once.
    if (m_delivering) {
        m_delivering->writes.push_back(result);
        const CycleContext c = context(*m_delivering);
        for (const auto &part : m_parts)
            part->requestWritten(c, result, *this);
        return result;
    }
    // A part's write before the engine runs the cycle is that cycle's.
    const CycleInstant now{engine.now().wall, m_instant.monotonicMs};
    const CycleContext c = context(now, m_cyclesAhead);
    for (const auto &part : m_parts)
        part->requestWritten(c, result, *this);
    if (m_publisher)
        m_publisher->publishRequest(now.wall, engine.cycleCount(), result);
    return result;
}

RequestResult SessionCore::writeMode(OperatingMode mode)
{
    return written(
            engine.request(RequestKind::Mode, mode == OperatingMode::Manual ? 2.0 : 1.0, mode));
}

RequestResult SessionCore::writeSetpoint(double value)
{
    return written(engine.request(RequestKind::Setpoint, value));
}

RequestResult SessionCore::writeOutput(double value)
{
    return written(engine.request(RequestKind::Output, value));
}

void SessionCore::event(const QString &kind, const QString &text)
{
    engine.journalEvent(kind, text);
    if (m_publisher) {
        const QJsonObject json{
                {QStringLiteral("time"), datafiles::isoTime(engine.now().wall)},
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
    const CycleContext c = context(engine.now(), m_cyclesAhead);
    for (const auto &part : m_parts)
        part->conditionChanged(c, kind, active, value, text, *this);
}
