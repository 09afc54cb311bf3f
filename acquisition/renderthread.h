#pragma once

#include <QAtomicInt>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class KOLVANE;

// Paces an acquisition: sleeps, and once per measurement delay posts a
// tick (an event of type 1) to itself. The object lives in the GUI thread,
// so the tick, and with it the measurement cycle, runs there.
class RenderThread : public QThread
{
    Q_OBJECT
public:
    explicit RenderThread(QObject *parent = nullptr);
    ~RenderThread() override;

    bool event(QEvent *e) override;

    // Asks run() to return and wakes any sleep in progress; then waits.
    void stop();

    KOLVANE *owner = nullptr; // set once before start(), then only read
    QAtomicInt runState; // 0 idle, 1 measuring; written by the GUI thread

protected:
    void run() override;

private:
    // Sleeps up to ms milliseconds; false when a stop cut it short.
    bool sleepFor(qint64 ms);

    // m_stopRequested is set once, under m_stopMutex so that a sleeping
    // run() cannot miss the wake; it is atomic so event() may read it freely.
    QMutex m_stopMutex;
    QWaitCondition m_stopWake;
    std::atomic<bool> m_stopRequested{false};
};
