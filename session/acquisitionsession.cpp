#include "session/acquisitionsession.h"

#include "session/sessioncore.h"
#include "session/sessionnews.h"
#include "session/sessionpart.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

void LinkReply::finish(bool run, const QVariant &result)
{
    if (m_finished)
        return;
    m_finished = true;
    m_run = run;
    m_result = result;
    emit finished();
}

AcquisitionSession::AcquisitionSession(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<SessionNews>();
    m_thread.setObjectName(QStringLiteral("kolvane-session"));
    m_gate.moveToThread(&m_thread);
    // Built on its thread as it starts, so that the port, its notifiers and
    // the link's timers belong there from the start; what is handed to the
    // gate meanwhile waits in its queue, behind this.
    connect(
            &m_thread, &QThread::started, &m_gate, [this] { buildCore(); }, Qt::DirectConnection);
    m_thread.start();
    m_pacing.owner = this;
    m_pacing.start();
}

AcquisitionSession::~AcquisitionSession()
{
    // The pacing first: no tick may hand a cycle to a core that is going.
    m_pacing.stop();
    // What is queued is dropped and the exchange under way returns at its
    // next step; the core then goes on its thread: deleteLater, quit, wait.
    m_closing.store(true);
    QMetaObject::invokeMethod(
            &m_gate,
            [this] {
                if (m_core)
                    m_core->deleteLater();
                m_core = nullptr;
                m_thread.quit();
            },
            Qt::QueuedConnection);
    m_thread.wait();
    // Replies never answered say so to whoever still holds one.
    for (LinkReply *reply : findChildren<LinkReply *>(Qt::FindDirectChildrenOnly))
        reply->finish(false, {});
}

void AcquisitionSession::buildCore()
{
    m_core = new SessionCore(m_closing);
    connect(m_core, &SessionCore::delivered, this, &AcquisitionSession::receive,
            Qt::QueuedConnection);
}

void AcquisitionSession::toCore(std::function<void(SessionCore &)> call)
{
    QMetaObject::invokeMethod(
            &m_gate,
            [this, call = std::move(call)] {
                if (m_core && !m_closing.load())
                    call(*m_core);
            },
            Qt::QueuedConnection);
}

void AcquisitionSession::setDelaySource(std::function<qint32()> delay)
{
    m_delay = std::move(delay);
}

void AcquisitionSession::setRequestSource(std::function<PendingRequests()> requests)
{
    m_requests = std::move(requests);
}

void AcquisitionSession::setRequestTarget(std::function<int()> target)
{
    m_requestTarget = std::move(target);
}

void AcquisitionSession::adopt(SessionPart *part, int controller)
{
    part->setParent(nullptr);
    part->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
            &m_gate,
            [this, part, controller] {
                // Dropped with the session if it closes first.
                if (m_core && !m_closing.load())
                    m_core->addPart(part, controller);
                else
                    delete part;
            },
            Qt::QueuedConnection);
}

void AcquisitionSession::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    m_pacing.runState.storeRelease(state == State::Running ? 1 : 0);
    // A new run's first tick comes one delay after its start.
    if (state == State::Running)
        m_pacing.restartWait();
    emit stateChanged(state);
}

void AcquisitionSession::receive(const SessionNews &news)
{
    using namespace sessionnews;
    for (const Item &item : news.items) {
        if (const auto *trace = std::get_if<Trace>(&item)) {
            emit this->trace(trace->line);
        } else if (const auto *detail = std::get_if<Detail>(&item)) {
            emit this->detail(detail->line);
        } else if (const auto *journaled = std::get_if<Journaled>(&item)) {
            emit this->journaled(journaled->event);
        } else if (const auto *notWritten = std::get_if<FileNotWritten>(&item)) {
            emit dataFileNotWritten(notWritten->path);
        } else if (std::holds_alternative<FilesWritten>(item)) {
            emit dataFilesWritten();
        } else if (const auto *started = std::get_if<Started>(&item)) {
            m_startTime = started->start;
            m_logFileName = started->logFileName;
            m_cycleCount = 0;
            emit this->started(started->start, started->logFileName);
        } else if (const auto *failed = std::get_if<StartFailed>(&item)) {
            emit startFailed(failed->portName, failed->reason);
        } else if (const auto *cycle = std::get_if<Cycle>(&item)) {
            const CycleRecord &r = cycle->record;
            m_cycleCount = r.cycle;
            const auto written = [&](int from, int to) {
                for (int i = from; i < to; ++i)
                    emit requestWritten(r.when, r.cycle, r.writes[size_t(i)]);
            };
            written(0, r.writesBeforeReading);
            emit readingTaken(r.when, r.elapsedSeconds, r.cycle, r.reading);
            written(r.writesBeforeReading, int(r.writes.size()));
            emit cycleRecorded(r);
        } else if (const auto *bus = std::get_if<ControllerCycle>(&item)) {
            if (bus->cycle.index == 0)
                m_cycleCount = bus->cycle.cycle;
            emit controllerCycle(bus->cycle);
        } else if (const auto *link = std::get_if<Link>(&item)) {
            m_link = link->report;
            emit linkChanged(link->report);
        } else if (const auto *done = std::get_if<Done>(&item)) {
            if (done->cycleFinished || done->state == Done::State::Failed)
                ++m_cyclesDone;
            switch (done->state) {
            case Done::State::Unchanged:
                break;
            case Done::State::Running:
                setState(State::Running);
                break;
            case Done::State::Failed:
                setState(State::Failed);
                break;
            case Done::State::Idle:
                setState(State::Idle);
                break;
            }
            if (done->cycleFinished)
                emit cycleFinished(*done->cycleFinished);
        }
    }
}

void AcquisitionSession::start(const SessionSettings &settings)
{
    if (m_state == State::Stopping)
        return;
    setState(State::Starting);
    toCore([settings](SessionCore &core) { core.start(settings); });
}

void AcquisitionSession::stop()
{
    if (m_state != State::Running && m_state != State::Starting)
        return;
    setState(State::Stopping);
    // Ticks already queued for the old pacing go unheard.
    m_pacing.restartWait();
    toCore([](SessionCore &core) { core.stop(); });
}

void AcquisitionSession::runMeasurementCycle()
{
    PendingRequests requests = m_requests ? m_requests() : PendingRequests{};
    const int target = m_requestTarget ? m_requestTarget() : 0;
    toCore([requests, target](SessionCore &core) { core.runCycle(requests, target); });
}

qint32 AcquisitionSession::measurementDelay() const
{
    return m_delay ? m_delay() : 60;
}

LinkReply *AcquisitionSession::exchange(LinkWork work)
{
    if (isSessionThread()) {
        // Queued, it would wait behind the very call that asks for it.
        auto reply = new LinkReply;
        if (m_core)
            reply->finish(true, m_core->exchange(work));
        else
            reply->finish(false, {});
        return reply;
    }
    auto reply = new LinkReply(this);
    QMetaObject::invokeMethod(
            &m_gate,
            [this, reply, work = std::move(work)] {
                // The reply lives until the session's destructor, which
                // finishes what never ran once this thread has ended.
                if (!m_core || m_closing.load())
                    return;
                const QVariant result = m_core->exchange(work);
                QMetaObject::invokeMethod(
                        reply, [reply, result] { reply->finish(true, result); },
                        Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    return reply;
}

QVariant AcquisitionSession::waitFor(LinkReply *reply)
{
    // The session, and its replies with it, may go while the loop runs.
    const QPointer<LinkReply> held(reply);
    if (!reply->isFinished()) {
        QEventLoop loop;
        connect(reply, &LinkReply::finished, &loop, &QEventLoop::quit);
        connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return held ? held->result() : QVariant();
}

bool AcquisitionSession::isSessionThread() const
{
    return QThread::currentThread() == &m_thread;
}
