#pragma once

#include "session/acquisitionsession.h"

#include <QPointer>
#include <QTest>

#include <functional>

// The session works on a thread of its own: a test hands it work and waits
// for the session to say it is done, within a bound that fails the test
// instead of hanging it.

// Waits for a start to succeed or fail.
inline bool waitForStart(const AcquisitionSession &session, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return session.state() != AcquisitionSession::State::Starting; },
                           timeoutMs);
}

// Waits for the session to be idle again after a stop.
inline bool waitForIdle(const AcquisitionSession &session, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return session.state() == AcquisitionSession::State::Idle; },
                           timeoutMs);
}

// Runs tick (which hands the session a cycle) and waits for that cycle.
inline bool runAndWaitForCycle(const AcquisitionSession &session, const std::function<void()> &tick,
                               int timeoutMs = 10000)
{
    const qint64 before = session.cyclesDone();
    tick();
    return QTest::qWaitFor([&] { return session.cyclesDone() > before; }, timeoutMs);
}

// Runs work on the session's thread with its link and engine, and waits for
// it, running this thread's events meanwhile.
inline void onLinkThread(AcquisitionSession &session,
                         const std::function<void(ControllerLink &, AcquisitionEngine &)> &work)
{
    const QPointer<LinkReply> reply
            = session.exchange([&work](ControllerLink &link, AcquisitionEngine &engine) {
                  work(link, engine);
                  return QVariant();
              });
    AcquisitionSession::waitFor(reply);
    if (reply && reply->isFinished())
        reply->deleteLater();
}
