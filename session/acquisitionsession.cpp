#include "session/acquisitionsession.h"

#include "session/sessioncore.h"
#include "session/sessionpart.h"

#include <QCoreApplication>

AcquisitionSession::AcquisitionSession(QObject *parent) : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("kolvane-session"));
    m_thread.start();
    // Built on its thread, so that the port, its notifiers and the link's
    // timers belong there from the start.
    QObject context;
    context.moveToThread(&m_thread);
    QMetaObject::invokeMethod(
            &context, [this] { m_core = new SessionCore(this); }, Qt::BlockingQueuedConnection);
    m_pacing.owner = this;
    m_pacing.start();
}

AcquisitionSession::~AcquisitionSession()
{
    // The pacing first: no tick may hand a cycle to a core that is going.
    m_pacing.stop();
    SessionCore *core = m_core;
    QMetaObject::invokeMethod(
            core, [core] { delete core; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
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

void AcquisitionSession::addPart(SessionPart *part)
{
    part->setParent(nullptr);
    part->moveToThread(&m_thread);
    SessionCore *core = m_core;
    QMetaObject::invokeMethod(
            core, [core, part] { core->addPart(part); }, Qt::QueuedConnection);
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

void AcquisitionSession::start(const SessionSettings &settings)
{
    if (m_state == State::Stopping)
        return;
    setState(State::Starting);
    SessionCore *core = m_core;
    QMetaObject::invokeMethod(
            core, [core, settings] { core->start(settings); }, Qt::QueuedConnection);
}

void AcquisitionSession::stop()
{
    if (m_state != State::Running && m_state != State::Starting)
        return;
    setState(State::Stopping);
    // Ticks already queued for the old pacing go unheard.
    m_pacing.restartWait();
    SessionCore *core = m_core;
    QMetaObject::invokeMethod(
            core, [core] { core->stop(); }, Qt::QueuedConnection);
}

void AcquisitionSession::runMeasurementCycle()
{
    PendingRequests requests = m_requests ? m_requests() : PendingRequests{};
    const int target = m_requestTarget ? m_requestTarget() : 0;
    SessionCore *core = m_core;
    QMetaObject::invokeMethod(
            core, [core, requests, target] { core->runCycle(requests, target); },
            Qt::QueuedConnection);
}

qint32 AcquisitionSession::measurementDelay() const
{
    return m_delay ? m_delay() : 60;
}

void AcquisitionSession::runOnLinkThread(
        const std::function<void(ControllerLink &, AcquisitionEngine &)> &work)
{
    SessionCore *core = m_core;
    QMetaObject::invokeMethod(
            core, [core, &work] { work(core->link, core->engine); }, Qt::BlockingQueuedConnection);
}

bool AcquisitionSession::isSessionThread() const
{
    return QThread::currentThread() == &m_thread;
}
