#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <utility>

// A view's hold on a part of the session. The part lives on the session's
// thread: the view sends it queued commands and hears its signals queued
// to its own thread, and has no pointer to call into it. The handle is
// used on the thread of the session that composed it (the view's); once
// that session is gone, and the part with it, the handle does nothing.
template <typename Part> class PartHandle
{
public:
    PartHandle() = default;
    PartHandle(Part *part, const QObject *session) : m_part(part), m_session(session) { }

    // Composed, and its session still here.
    explicit operator bool() const { return m_part && m_session; }

    // Runs command(part) on the part's thread, after what is queued there.
    // A command still queued when the part goes is dropped with it.
    template <typename Command> void command(Command command) const
    {
        if (!*this)
            return;
        Part *part = m_part;
        QMetaObject::invokeMethod(
                part, [part, command = std::move(command)] { command(*part); },
                Qt::QueuedConnection);
    }

    // The part's signal heard by receiver on receiver's thread; the
    // connection goes with whichever of the two goes first.
    template <typename Signal, typename Receiver, typename Slot>
    QMetaObject::Connection listen(Signal signal, const Receiver *receiver, Slot slot) const
    {
        if (!*this)
            return {};
        return QObject::connect(m_part, signal, receiver, std::move(slot), Qt::QueuedConnection);
    }

private:
    // Owned by the session's core, on its thread; never dereferenced here.
    Part *m_part = nullptr;
    // The session, on this handle's thread: the parts live as long as it.
    QPointer<const QObject> m_session;
};
