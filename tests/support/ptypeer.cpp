/*
 * Plays the far end of a serial line: a thread reads the pty's master, cuts the byte stream into
 * Modbus requests, records them and writes back the responder's chunks at their delays. Tests
 * change the responder, read the requests or inject bytes from their own thread, with m_mutex
 * between the two. hangUp() marks both descriptors -1, which ends the thread.
 */
#include "support/ptypeer.h"

#include "link/modbus.h"
#include "sim/controllermodel.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A write's length follows from its byte count; every other request is a
// read of fixed length.
int expectedRequestLength(const QByteArray &pending)
{
    if (pending.size() < 2)
        return -1;
    // The byte count is the seventh byte, hence -1 until it has come. writeRequestLength already
    // includes four data bytes: a byte count of 4 gives just that length, 8 gives four more.
    if (quint8(pending.at(1)) == modbus::writeMultipleRegisters)
        return pending.size() < 7 ? -1 : modbus::writeRequestLength - 4 + quint8(pending.at(6));
    return modbus::readRequestLength;
}

void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace

QByteArray frameWithCrc(const char *hex)
{
    return modbus::withCrc(QByteArray::fromHex(hex));
}

RawPty openRawPty()
{
    RawPty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(pty.master);
    unlockpt(pty.master);
    pty.slavePath = QString::fromLocal8Bit(ptsname(pty.master));
    pty.heldSlave = ::open(ptsname(pty.master), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(pty.heldSlave, &raw);
    // Raw mode turns off echo and newline translation, which would alter binary frames.
    cfmakeraw(&raw);
    tcsetattr(pty.heldSlave, TCSANOW, &raw);
    return pty;
}

PtyPeer::PtyPeer()
{
    const RawPty pty = openRawPty();
    m_master = pty.master;
    m_slave = pty.heldSlave;
    m_devicePath = pty.slavePath;
    m_thread = std::thread([this] { serve(); });
}

PtyPeer::~PtyPeer()
{
    m_stop = true;
    // Joined before hangUp(), so that the thread is done with the descriptors; a chunk's delay
    // under way is waited out first.
    m_thread.join();
    hangUp();
}

void PtyPeer::setResponder(Responder responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void PtyPeer::send(const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    writeAll(m_master, bytes);
}

void PtyPeer::hangUp()
{
    std::lock_guard lock(m_mutex);
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
}

QList<QByteArray> PtyPeer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void PtyPeer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void PtyPeer::whileHeld(const std::function<void()> &f) const
{
    std::lock_guard lock(m_mutex);
    f();
}

void PtyPeer::serve()
{
    QByteArray pending;
    while (!m_stop) {
        int fd;
        {
            std::lock_guard lock(m_mutex);
            fd = m_master;
        }
        if (fd < 0)
            return;
        // The 10 ms limit lets the loop notice m_stop or a hang-up while the line is silent.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
            continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        pending.append(buffer, n);
        // One read may bring part of a request or several: whole ones are taken off, the rest
        // waits in pending.
        for (int length = expectedRequestLength(pending); length > 0 && pending.size() >= length;
             length = expectedRequestLength(pending)) {
            const QByteArray request = pending.left(length);
            pending.remove(0, length);
            std::vector<Chunk> chunks;
            {
                // The responder runs under the mutex, which whileHeld() relies on; it must not
                // call a method that locks it again, such as send().
                std::lock_guard lock(m_mutex);
                m_requests.append(request);
                if (m_responder)
                    chunks = m_responder(request);
            }
            // Delays are kept against a fixed origin so sleep overshoot
            // does not add up across chunks.
            auto due = std::chrono::steady_clock::now();
            // Delays of 20 and 30 ms fall due 20 and 50 ms after the responder returned. The mutex
            // is free during the sleep, so send() or hangUp() can come between chunks.
            for (const Chunk &chunk : chunks) {
                due += std::chrono::milliseconds(chunk.delayMs);
                std::this_thread::sleep_until(due);
                if (m_stop)
                    return;
                std::lock_guard lock(m_mutex);
                if (m_master < 0)
                    return;
                if (chunk.bytes.isEmpty())
                    continue;
                writeAll(m_master, chunk.bytes);
            }
        }
    }
}

PtyPeer::Responder modelResponder(ControllerModel &model)
{
    return [&model](const QByteArray &request) {
        const std::optional<QByteArray> reply = model.processRequest(request);
        // No reply from the model becomes no chunks: the request is recorded, but the client hears
        // nothing.
        return reply ? std::vector<PtyPeer::Chunk>{{0, *reply}} : std::vector<PtyPeer::Chunk>{};
    };
}
