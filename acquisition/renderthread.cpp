#include "acquisition/renderthread.h"

#include "app/kolvane.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMutexLocker>

namespace {
// The tick's type number is that of the toolkit's timer event, so the base
// class must never see it.
constexpr QEvent::Type tickType = QEvent::Type(1);
constexpr qint64 idleCheckMs = 100;
} // namespace

RenderThread::RenderThread(QObject *parent) : QThread(parent) { }

RenderThread::~RenderThread()
{
    stop();
}

bool RenderThread::event(QEvent *e)
{
    if (e->type() == tickType) {
        // A tick still queued when the window begins to close is dropped.
        if (owner && !m_stopRequested.load())
            owner->runMeasurementCycle();
        return true;
    }
    return QThread::event(e);
}

void RenderThread::stop()
{
    {
        QMutexLocker locker(&m_stopMutex);
        m_stopRequested.store(true);
        m_stopWake.wakeAll();
    }
    wait();
}

bool RenderThread::sleepFor(qint64 ms)
{
    QMutexLocker locker(&m_stopMutex);
    const QDeadlineTimer deadline(ms);
    while (!m_stopRequested.load()) {
        if (!m_stopWake.wait(&m_stopMutex, deadline))
            break;
    }
    return !m_stopRequested.load();
}

void RenderThread::run()
{
    while (!m_stopRequested.load()) {
        if (runState.loadAcquire() == 0) {
            sleepFor(idleCheckMs);
            continue;
        }
        // qint64 holds the largest delay in milliseconds without overflow.
        const qint64 delayMs = qint64(owner->parametresDialog.measurementDelay()) * 1000;
        if (!sleepFor(delayMs))
            return;
        // Posting under the lock means no tick can follow a stop request.
        QMutexLocker locker(&m_stopMutex);
        if (m_stopRequested.load())
            return;
        QCoreApplication::postEvent(this, new QEvent(tickType));
    }
}
