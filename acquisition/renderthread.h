#pragma once

#include <QAtomicInt>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// What the timer thread paces: the window, or a program without one.
class MeasurementPacing
{
public:
    // Runs on the thread the RenderThread object lives in.
    virtual void runMeasurementCycle() = 0;
    // Whole seconds; called from the timer thread, so it must be safe there.
    virtual qint32 measurementDelay() const = 0;
    // How long the delay lasts; one second of it is a second but in the
    // tests' quick builds. Called from the timer thread too.
    virtual qint64 measurementIntervalMs() const { return qint64(measurementDelay()) * 1000; }

protected:
    ~MeasurementPacing() = default;
};

// Paces an acquisition: sleeps, and once per measurement delay posts a
// tick (an event of type 1) to itself. The object lives in the owner's
// thread, so the tick, and with it the measurement cycle, runs there.
class RenderThread : public QThread
{
    Q_OBJECT
public:
    explicit RenderThread(QObject *parent = nullptr);
    ~RenderThread() override;

    bool event(QEvent *e) override;

    // Asks run() to return and wakes any sleep in progress; then waits.
    void stop();
    // A new acquisition: the sleep under way ends, ticks not yet handled are
    // dropped, and the next tick comes one current delay from now.
    void restartWait();

    MeasurementPacing *owner = nullptr; // set once before start(), then only read
    QAtomicInt runState; // 0 idle, 1 measuring; written by the owner's thread

protected:
    void run() override;

private:
    enum class Sleep { Elapsed, Stopped, Restarted };
    Sleep sleepFor(qint64 ms);

    // m_stopRequested is set once and m_restartRequested by restartWait(),
    // both under m_stopMutex so that a sleeping run() cannot miss the wake;
    // m_stopRequested is atomic so event() may read it freely.
    // The standard library's, not Qt's: its waits are seen by the thread
    // sanitizer, where an uninstrumented QWaitCondition hides its unlock.
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    std::atomic<bool> m_stopRequested{false};
    bool m_restartRequested = false;
};
