#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM (on Windows: Ctrl+C, Ctrl+Break and the console
// closing) into a queued stopRequested, so that the handler itself only
// asks and the event loop stops the acquisition between two cycles. One
// instance per process. On Unix SIGUSR1 is a queued resumeRequested: the
// headless "Reprendre" of a suspended or waiting program.
class StopRequests : public QObject
{
    Q_OBJECT
public:
    explicit StopRequests(QObject *parent = nullptr);
    ~StopRequests() override;

    // On Windows the console's closing waits for this before the process is
    // ended.
    static void markFinished();

signals:
    void stopRequested();
    void resumeRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};
