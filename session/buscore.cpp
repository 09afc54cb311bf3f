/*
 * Serves several controllers over one shared link, keeping an engine, a publisher, a part list and
 * a pending reading for each in vectors that share the same index. During a cycle the engine's
 * signals only store its writes and its reading; hearReading then passes them to the parts, and
 * tell sends them to the broker and the cycle hook and empties the lists. Work reaches the engines
 * through start, which opens the port and takes the first readings, and then through runRound,
 * which does nothing until a start has succeeded. Parts act back on their controller through
 * Actions, and what they write joins the cycle under way.
 */
#include "session/buscore.h"

#include "acquisition/datafiles.h"
#include "acquisition/journal.h"
#include "mqtt/enginepublishing.h"
#include "mqtt/mqttpublisher.h"
#include "settings/controllerpaths.h"

#include <QJsonDocument>
#include <algorithm>
#include <QJsonObject>

// Binds a part's requests to one controller by index. It holds a reference to the bus and looks
// the engine and publisher up at each call, so it stays valid when publishers are created at a
// start and dropped at a stop.
class BusCore::Actions : public SessionActions
{
public:
    Actions(BusCore &bus, int index) : m_bus(bus), m_index(index) { }

    RequestResult writeMode(OperatingMode mode) override
    {
        // The mode goes to the engine twice: as a number, 2.0 for Manual and 1.0 for anything
        // else, and as the enum value itself.
        return wrote(engine().request(RequestKind::Mode, mode == OperatingMode::Manual ? 2.0 : 1.0,
                                      mode));
    }
    RequestResult writeSetpoint(double value) override
    {
        return wrote(engine().request(RequestKind::Setpoint, value));
    }
    RequestResult writeOutput(double value) override
    {
        return wrote(engine().request(RequestKind::Output, value));
    }
    // Told to every part of this controller, the one that reported it.
    void condition(const QString &kind, bool active, double value, const QString &text) override
    {
        // While this controller's parts are being called within a cycle, the stored context keeps
        // that cycle's number and time. Outside of that, a context is built from the engine's
        // present count and clock.
        const CycleContext c = m_bus.m_hearing == m_index
                ? m_bus.m_hearingContext
                : m_bus.contextOf(m_index, engine().now().wall);
        for (SessionPart *part : m_bus.m_parts[size_t(m_index)])
            part->conditionChanged(c, kind, active, value, text, *this);
    }
    // The journal gets the event whether or not there is a broker; the JSON copy goes out only
    // when this controller has a publisher. Its time is the moment of the call, not the cycle's
    // instant.
    void event(const QString &kind, const QString &text) override
    {
        engine().journalEvent(kind, text);
        if (MqttPublisher *publisher = m_bus.m_publishers[size_t(m_index)].get()) {
            const QJsonObject json{
                    {QStringLiteral("time"), datafiles::isoTime(QDateTime::currentDateTime())},
                    {QStringLiteral("cycle"), engine().cycleCount()},
                    {QStringLiteral("kind"), kind},
                    {QStringLiteral("text"), text},
            };
            publisher->publishEvent(QJsonDocument(json).toJson(QJsonDocument::Compact));
        }
    }
    void publish(const QString &subtopic, const QByteArray &payload, bool retain) override
    {
        if (MqttPublisher *publisher = m_bus.m_publishers[size_t(m_index)].get())
            publisher->publishUnder(subtopic, payload, retain);
    }

private:
    AcquisitionEngine &engine() { return *m_bus.m_engines[size_t(m_index)]; }
    // The engine's request has already returned when this runs, since it is the argument, so the
    // parts hear of a finished exchange. The result goes back to the writing part unchanged.
    RequestResult wrote(const RequestResult &result)
    {
        m_bus.partWrote(m_index, result);
        return result;
    }

    BusCore &m_bus;
    const int m_index;
};

// m_round is sized from m_controllers, not from the moved-from parameter; this holds because the
// class declares m_controllers before m_round.
BusCore::BusCore(ControllerLink &link, QList<BusController> controllers, Hooks hooks,
                 QObject *parent)
    : QObject(parent), m_link(link), m_controllers(std::move(controllers)),
      m_hooks(std::move(hooks)), m_round(int(m_controllers.size()))
{
    m_clock.start();
    m_nowMs = [this] { return m_clock.elapsed(); };
    // The slots connected here index vectors that are sized only after the loop. That works
    // because no engine is started in the constructor; starting one here would index empty
    // vectors.
    for (int i = 0; i < m_controllers.size(); ++i) {
        auto engine = std::make_unique<AcquisitionEngine>(m_link);
        engine->setDataFolder(controllerpaths::dataFolder(m_controllers[i].name));
        engine->setStation(m_controllers[i].address);
        // The bus closes the port itself, once every engine has stopped.
        engine->setClosesLink(false);
        connect(engine.get(), &AcquisitionEngine::trace, this,
                [this, i](const QString &line) { say(i, line); });
        connect(engine.get(), &AcquisitionEngine::requestWritten, this,
                [this, i](const QDateTime &, qint32, const RequestResult &result) {
                    // The result and its "heard" flag are pushed together so that both lists keep
                    // the same length; hearReading walks them with one index.
                    m_writes[size_t(i)].push_back(result);
                    m_writesHeard[size_t(i)].push_back(false);
                });
        connect(engine.get(), &AcquisitionEngine::readingTaken, this,
                [this, i](const QDateTime &when, qint64 elapsed, qint32 cycle,
                          const Reading &reading) {
                    // One slot per controller: a second reading before tell would replace the
                    // first.
                    m_taken[size_t(i)] = {true, when, elapsed, cycle, reading};
                });
        // As a single controller's: its parts begin with its log, before
        // its first reading, and its lines on the disk go to them at once
        // (the integrity seal).
        connect(engine.get(), &AcquisitionEngine::started, this,
                [this, i](const QDateTime &start, const QString &logFileName) {
                    for (SessionPart *part : m_parts[size_t(i)])
                        part->acquisitionStarted(start, logFileName, *m_actions[size_t(i)]);
                });
        connect(engine.get(), &AcquisitionEngine::linesWritten, this,
                [this, i](const QString &path, const QStringList &lines) {
                    for (SessionPart *part : m_parts[size_t(i)])
                        part->linesWritten(path, lines);
                });
        m_engines.push_back(std::move(engine));
    }
    m_publishers.resize(m_engines.size());
    m_started.assign(m_engines.size(), false);
    m_mutedSince.resize(m_engines.size());
    m_writes.resize(m_engines.size());
    m_writesHeard.resize(m_engines.size());
    m_taken.resize(m_engines.size());
    m_parts.resize(m_engines.size());
    m_answerersTold.resize(m_engines.size());
    m_histories.resize(m_engines.size());
    // Comes after the engines because size() and the indexes must match theirs; the slots above
    // use m_actions when a start emits their signals.
    for (int i = 0; i < size(); ++i)
        m_actions.push_back(std::make_unique<Actions>(*this, i));
}

void BusCore::setParts(int index, std::vector<SessionPart *> parts)
{
    // The index is not checked and must lie in 0 to size() - 1. A controller given no parts keeps
    // an empty list, and the loops over its parts then do nothing.
    m_parts[size_t(index)] = std::move(parts);
}

// Marks the write as heard before telling the parts, so that hearReading will not tell it a second
// time. The parts are called synchronously, the writer included: a part that writes from
// requestWritten re-enters here, so it must not answer each write with another.
void BusCore::partWrote(int index, const RequestResult &result)
{
    // The engine's signal has put it last in m_writes already.
    if (!m_writesHeard[size_t(index)].empty())
        m_writesHeard[size_t(index)].back() = true;
    const CycleContext c = m_hearing == index
            ? m_hearingContext
            : contextOf(index, m_engines[size_t(index)]->now().wall);
    for (SessionPart *part : m_parts[size_t(index)])
        part->requestWritten(c, result, *m_actions[size_t(index)]);
}

// cyclesAhead is 1 before the engine has counted the cycle it is about to run: with 7 cycles
// counted, the parts hear 8 in beforeWrites, and 8 again with 0 ahead once runCycle has counted
// it.
CycleContext BusCore::contextOf(int index, const QDateTime &when, int cyclesAhead) const
{
    const AcquisitionEngine &engine = *m_engines[size_t(index)];
    CycleContext c;
    c.when = when;
    c.elapsedSeconds = engine.startTime().secsTo(when);
    c.cycle = engine.cycleCount() + cyclesAhead;
    // The link is shared, so its status alone cannot speak for a muted controller; the round's
    // verdict comes first.
    c.link = m_round.isMuted(index) ? LinkStatus::ControllerSilent : m_link.status();
    // The bus is made at each start: its steady clock is the acquisition's.
    c.monotonicMs = m_nowMs();
    return c;
}

BusCore::~BusCore()
{
    // Calls the parts, the hooks' owner through the engines' traces, and the link, so these must
    // still exist when the bus is destroyed.
    stop();
}

void BusCore::say(int index, const QString &line)
{
    if (m_hooks.trace)
        m_hooks.trace(QStringLiteral("[%1] %2").arg(m_controllers[index].name, line));
}

// Starts from the shared link's report and overrides it for a muted controller; the silence hint
// is cleared with it.
LinkReport BusCore::reportOf(int index) const
{
    LinkReport report = m_link.report();
    if (m_round.isMuted(index)) {
        report.status = LinkStatus::ControllerSilent;
        report.silenceHint.clear();
    }
    return report;
}

void BusCore::tell(int index, size_t writesBeforeReading)
{
    Taken &taken = m_taken[size_t(index)];
    // Without a fresh reading nothing is sent, and the writes gathered so far stay in the list for
    // a later call.
    if (!taken.pending)
        return;
    taken.pending = false;
    BusCycle c;
    c.index = index;
    c.when = taken.when;
    c.elapsedSeconds = taken.elapsedSeconds;
    c.cycle = taken.cycle;
    c.reading = taken.reading;
    // Read while its station is still the selected one.
    c.link = reportOf(index);
    c.muted = m_round.isMuted(index);
    c.logFileName = m_engines[size_t(index)]->logFileName();
    c.writes = std::move(m_writes[size_t(index)]);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly before the next
    // cycle's writes are added.
    m_writes[size_t(index)].clear();
    m_writesHeard[size_t(index)].clear();
    // The bound keeps the publishing ranges below within the list.
    c.writesBeforeReading = int(std::min(writesBeforeReading, c.writes.size()));
    // The log line is on disk by now: what leaves for the broker is kept.
    if (MqttPublisher *publisher = m_publishers[size_t(index)].get()) {
        const auto publishWrites = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                publisher->publishRequest(c.when, c.cycle, c.writes[size_t(i)]);
        };
        // The broker gets the exchanges in the order they happened. With three writes, two of them
        // before the reading, it gets writes 0 and 1, the reading, then write 2.
        publishWrites(0, c.writesBeforeReading);
        publisher->publishReading(c.when, c.elapsedSeconds, c.cycle, c.reading, c.link.status);
        publishWrites(c.writesBeforeReading, int(c.writes.size()));
        // Its last two hours by the minute, retained, for a page opened mid-run.
        MinuteHistory &history = m_histories[size_t(index)];
        // The whole history is sent again only when add() reports true, not at each cycle.
        if (history.add(m_nowMs(), c.when, c.reading))
            publisher->publishUnder(QStringLiteral("history"), history.json(), true);
    }
    if (m_hooks.cycle)
        m_hooks.cycle(c);
}

size_t BusCore::hearReading(int index, const CycleContext &context, const Reading &reading)
{
    SessionActions &actions = *m_actions[size_t(index)];
    m_hearing = index;
    m_hearingContext = context;
    // The cycle's own writes the parts have not heard yet; a part's write
    // meanwhile is told at once and joins the list.
    std::vector<RequestResult> &writes = m_writes[size_t(index)];
    std::vector<bool> &heard = m_writesHeard[size_t(index)];
    // An index is used, and the size read again at each turn, because a part may write from
    // requestWritten and so grow this same vector, which would invalidate iterators. Such a write
    // arrives already marked as heard and is skipped.
    for (size_t w = 0; w < writes.size(); ++w) {
        if (heard[w])
            continue;
        heard[w] = true;
        // A copy, since a part's write during the loop below may reallocate the vector and leave a
        // reference dangling.
        const RequestResult result = writes[w];
        for (SessionPart *part : m_parts[size_t(index)])
            part->requestWritten(context, result, actions);
    }
    // Counted after the loop so that writes the parts made in reply are included. Two engine
    // writes and one reply give 3; a write made in afterReading then becomes the fourth and falls
    // after the reading.
    const size_t beforeReading = writes.size();
    // A part's write after the reading (a safety cut) belongs to this
    // cycle: published and shown with it.
    for (SessionPart *part : m_parts[size_t(index)])
        part->afterReading(context, reading, actions);
    // From here on, a part that acts outside a cycle gets a context of its own instead of this
    // one.
    m_hearing = -1;
    return beforeReading;
}

bool BusCore::start(const QString &portName, const std::optional<MqttSettings> &publishing)
{
    // Ends any acquisition under way first, so the port is closed and the parts are told before
    // the round rule, the clock and the histories begin afresh.
    stop();
    m_round = BusRound(size());
    m_rounds = 0;
    m_clock.restart();
    for (auto &told : m_answerersTold)
        told.clear();
    for (MinuteHistory &history : m_histories)
        history.clear();
    if (m_hooks.trace)
        m_hooks.trace(QStringLiteral("Ouverture du port de communication (bus de %1 régulateurs)")
                              .arg(size()));
    QString reason;
    if (!m_link.open(portName, &reason)) {
        if (m_hooks.trace)
            m_hooks.trace(QStringLiteral("==> Erreur de connexion"));
        if (m_hooks.startFailed)
            m_hooks.startFailed(portName, reason);
        return false;
    }
    // Whatever was still on the line from before is heard and dropped.
    m_link.receiveFrame(240);
    bool any = false;
    QDateTime firstStart;
    QString firstLog;
    for (int i = 0; i < size(); ++i) {
        AcquisitionEngine &engine = *m_engines[size_t(i)];
        if (publishing) {
            MqttSettings own = *publishing;
            // Each controller gets its own copy of the settings with its own prefix, so their
            // topics stay apart. The publisher is made before the engine starts, so an event a
            // part reports from acquisitionStarted can already be published.
            own.topicPrefix
                    = controllerpaths::mqttPrefix(publishing->topicPrefix, m_controllers[i].name);
            m_publishers[size_t(i)] = enginepublishing::publish(
                    this, own, [this, i](const QString &line) { say(i, line); });
        }
        // A controller whose folder is held by another acquisition is that
        // controller's failure; the others go on.
        m_started[size_t(i)] = engine.startOnOpenLink(portName);
        // The flag stays false until the next start, so runRound passes over this controller for
        // the whole acquisition.
        if (!m_started[size_t(i)])
            continue;
        if (!any) {
            firstStart = engine.startTime();
            firstLog = engine.logFileName();
        }
        any = true;
        // The start's reading counts as a normal read for the round rule, so a controller silent
        // here can be muted, with its journal entry, before the first round.
        heard(i,
              m_round.report(i, BusRound::Action::Read,
                             m_link.controllerSilent() ? BusRound::Outcome::Silent
                                                       : BusRound::Outcome::Answered,
                             m_nowMs()),
              engine.startTime());
        checkAnswerer(i);
        // Its parts began with its log (the engine's started); they hear
        // the start's reading before the views and the broker do.
        const Reading reading = m_taken[size_t(i)].reading;
        // hearReading is an argument and therefore runs before tell's body: the parts' own writes
        // are in the list by the time it is sent.
        tell(i, hearReading(i, contextOf(i, engine.startTime()), reading));
    }
    if (!any) {
        // m_running is still false here, so the port and the publishers are released on the spot
        // rather than by a later stop.
        m_link.close();
        for (auto &publisher : m_publishers)
            publisher.reset();
        if (m_hooks.startFailed)
            m_hooks.startFailed(portName, QStringLiteral("aucun régulateur du bus n'a démarré"));
        return false;
    }
    m_running = true;
    if (m_hooks.started)
        m_hooks.started(firstStart, firstLog);
    return true;
}

void BusCore::runRound(const std::map<int, PendingRequests> &requests)
{
    if (!m_running)
        return;
    ++m_rounds;
    const qint64 now = m_nowMs();
    // The actions of the whole round are decided at one instant, before any exchange, so the time
    // one controller takes does not alter what is planned for the next.
    const QList<BusRound::Action> plan = m_round.plan(now);
    for (int i = 0; i < size(); ++i) {
        if (!m_started[size_t(i)])
            continue;
        const auto found = requests.find(i);
        runController(i, plan[i], found == requests.end() ? PendingRequests{} : found->second);
    }
}

// Runs one controller's cycle in a fixed order: the parts see the requests, the engine writes and
// reads, the round rule judges the outcome, and the result is then told.
void BusCore::runController(int index, BusRound::Action action, const PendingRequests &requests)
{
    AcquisitionEngine &engine = *m_engines[size_t(index)];
    // A probe is the cycle itself: on a bus a station that stays silent
    // gives the rest of its sequence up after its first read's bound.
    engine.setMuted(action == BusRound::Action::Skip);
    // One instant serves the parts' contexts, the engine's cycle and the journal entry, so they
    // agree on the time of the cycle.
    const CycleInstant instant = engine.now();
    const QDateTime when = instant.wall;
    // Taken before the exchanges, so the round rule dates the outcome from the beginning of the
    // cycle, not from the end of a timeout.
    const qint64 now = m_nowMs();
    // The same copy passes through the parts and then to the engine; the caller's requests are
    // left as they were.
    PendingRequests own = requests;
    // The engine counts the cycle once it runs it.
    m_hearing = index;
    m_hearingContext = contextOf(index, when, 1);
    for (SessionPart *part : m_parts[size_t(index)])
        part->beforeWrites(m_hearingContext, own, *m_actions[size_t(index)]);
    m_hearing = -1;
    engine.runCycle(own, instant);
    // A skipped cycle exchanges nothing, so it gives the round rule no outcome to judge.
    if (action != BusRound::Action::Skip) {
        checkAnswerer(index);
        const Reading &reading = m_taken[size_t(index)].reading;
        bool anyValue = reading.mode.isValid();
        for (Field field : readOrder)
            anyValue = anyValue || (field != Field::Mode && valueOf(reading, field).isValid());
        // Silence is tested first and outweighs values found in the reading. Otherwise one valid
        // value is enough: a reading with only its mode valid is Answered, one with none is
        // Garbled.
        const BusRound::Outcome outcome = m_link.controllerSilent() ? BusRound::Outcome::Silent
                : anyValue                                          ? BusRound::Outcome::Answered
                                                                    : BusRound::Outcome::Garbled;
        heard(index, m_round.report(index, action, outcome, now), when);
    }
    const Reading reading = m_taken[size_t(index)].reading;
    // The parts, then the broker and the views, as for a single controller;
    // the views hear the cycle once the rule has: its muted flag is the
    // round's verdict.
    tell(index, hearReading(index, contextOf(index, when), reading));
}

void BusCore::checkAnswerer(int index)
{
    QList<int> addresses;
    for (const BusController &c : m_controllers)
        addresses << c.address;
    const BusController &c = m_controllers[index];
    // A reply from another address, or two different replies from its own:
    // the rule tells which, from the frames the link heard.
    QList<QByteArray> frames = m_link.takeRivalReplies();
    // A foreign address, when there is one, replaces the gathered frames by a single frame of that
    // one byte: address 7 becomes the frame 0x07. Zero means there was none.
    if (const int other = m_link.takeForeignAddress())
        frames = {QByteArray(1, char(other))};
    const busrules::Answerer answerer = busrules::whoAnswered(c.address, addresses, frames);
    if (answerer.kind == busrules::Answerer::Kind::None
        || answerer.kind == busrules::Answerer::Kind::Own
        || m_answerersTold[size_t(index)].contains(answerer.address))
        return;
    // Noted so that the same address is journaled once per acquisition; start empties the list.
    m_answerersTold[size_t(index)] << answerer.address;
    QString otherName;
    // The name stays empty when the address belongs to no other controller of the bus, or is this
    // controller's own.
    for (const BusController &other : m_controllers)
        if (other.address == answerer.address && other.address != c.address)
            otherName = other.name;
    m_engines[size_t(index)]->journalEvent(
            QStringLiteral("adresse"),
            busrules::answererText(c.name, c.address, answerer, otherName));
}

void BusCore::heard(int index, BusRound::Change change, const QDateTime &when)
{
    AcquisitionEngine &engine = *m_engines[size_t(index)];
    if (change == BusRound::Change::Muted) {
        // Kept for the duration written when the controller comes back: muted at 10:00:00 and back
        // at 10:02:05 gives 125 s. Changes other than these two leave the journal alone.
        m_mutedSince[size_t(index)] = when;
        engine.journalEvent(journal::kind::linkLost,
                            QStringLiteral("Liaison perdue avec le régulateur (régulateur muet, "
                                           "essayé de nouveau toutes les %1 s)")
                                    .arg(BusRound::probePeriodMs / 1000));
    } else if (change == BusRound::Change::Back) {
        engine.journalEvent(journal::kind::linkRestored,
                            QStringLiteral("Liaison rétablie après %1 s")
                                    .arg(m_mutedSince[size_t(index)].secsTo(when)));
    }
}

void BusCore::stop()
{
    // Makes a second call harmless, yet still closes a port left open without a running
    // acquisition.
    if (!m_running && !m_link.isOpen())
        return;
    for (size_t i = 0; i < m_engines.size(); ++i) {
        // The parts are told before their engine stops and while the publisher exists, so that
        // their last journal lines and messages can still go out. A controller that did not start
        // is not announced as stopped.
        if (m_started[i])
            for (SessionPart *part : m_parts[i])
                part->acquisitionStopped(*m_actions[i]);
        m_engines[i]->stop();
    }
    m_link.close();
    // "offline" of each, and what is still queued, within each bound.
    for (auto &publisher : m_publishers)
        publisher.reset();
    // Reset only now, because the loop above reads these flags to know whose parts to tell.
    m_started.assign(m_started.size(), false);
    m_running = false;
}
