#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A pseudo-terminal whose slave side is held open in raw mode by the test,
// so the master never sees a hang-up when the client closes its port.
struct RawPty
{
    int master = -1;
    int heldSlave = -1;
    QString slavePath;
};
RawPty openRawPty();

// A scripted peer on a pseudo-terminal, for exchange tests that need exact
// bytes at exact times: each request frame it receives is answered by the
// chunks the responder returns, each sent after its delay.
class PtyPeer
{
public:
    struct Chunk
    {
        int delayMs = 0; // after the request, or after the previous chunk
        QByteArray bytes;
    };
    using Responder = std::function<std::vector<Chunk>(const QByteArray &request)>;

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    QString devicePath() const { return m_devicePath; }
    void setResponder(Responder responder);
    // Bytes written at once, unasked, as line noise.
    void send(const QByteArray &bytes);
    // Closes the master side: the client's device reports a hang-up.
    void hangUp();
    QList<QByteArray> requests() const;
    void clearRequests();
    // Runs f while the responder cannot, to read what it shares safely.
    void whileHeld(const std::function<void()> &f) const;

private:
    void serve();

    int m_master = -1;
    int m_slave = -1; // held open so the master never sees the client leave
    QString m_devicePath;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex; // guards m_responder, m_requests and writes to m_master
    Responder m_responder;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

// A reply with its CRC appended, from hex.
QByteArray frameWithCrc(const char *hex);

class ControllerModel;

// Answers as the simulated controller does, at once; the model is the
// caller's and must outlive the peer's use of it.
PtyPeer::Responder modelResponder(ControllerModel &model);
