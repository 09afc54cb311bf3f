#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

// A view's hold on a part of the session. The part lives on the session's
// thread: the view hears its signals queued to its own thread and sends it
// queued commands, and never calls into it. The part goes with the session,
// which its owner keeps alive at least as long as the handle is used.
template <typename Part> class PartHandle
{
public:
    PartHandle() = default;
    explicit PartHandle(Part *part) : m_part(part) { }

    explicit operator bool() const { return m_part != nullptr; }

    // Runs command(part) on the part's thread, after what is queued there.
    template <typename Command> void command(Command command) const
    {
        if (!m_part)
            return;
        Part *part = m_part;
        QMetaObject::invokeMethod(
                part, [part, command = std::move(command)] { command(*part); },
                Qt::QueuedConnection);
    }

    // The part's signal heard by receiver, on receiver's thread.
    template <typename Signal, typename Receiver, typename Slot>
    QMetaObject::Connection listen(Signal signal, const Receiver *receiver, Slot slot) const
    {
        if (!m_part)
            return {};
        return QObject::connect(m_part, signal, receiver, std::move(slot), Qt::QueuedConnection);
    }

private:
    Part *m_part = nullptr; // owned by the session, on its thread; never dereferenced here
};
