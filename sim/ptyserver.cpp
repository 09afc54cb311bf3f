/*
 * Plays one or more Modbus slaves behind a pseudo-terminal, with a worker thread that reads
 * requests and writes timed replies. Bytes go from receive() into the framer, and serve() hands
 * each finished frame to handleFrame(), which picks a fault, asks the slave's model for an answer
 * and sends it. m_controlMutex guards starting, stopping and the terminal, m_optionsMutex the
 * settings, faults and counters, and m_modelMutex the models and their clock. The last two are not
 * held together, and the worker never takes the first, so stopping can join it while holding that
 * lock. Descriptors may be closed only once the worker has been joined.
 */
#include "sim/ptyserver.h"

#include "link/modbus.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

int millisecondsUntil(std::chrono::steady_clock::time_point due)
{
    const auto left = due - std::chrono::steady_clock::now();
    if (left <= 0ns)
        return 0;
    return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void setError(QString *errorMessage, const QString &text)
{
    if (errorMessage)
        *errorMessage = text;
}

// Reads errno, so it has to run before any later call that may change it; the error paths below
// build their message before they close descriptors.
QString systemError(const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Ends when the pipe is empty only because the pipe is non-blocking; on a blocking descriptor the
// last read would hang.
void drain(int fd)
{
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) { }
}

// Keeps the first of any duplicates and the order given, so 3, 5, 3 becomes 3, 5. The fallback to
// the line's own address means the list is never empty, which the constructor needs to take its
// first element.
QList<int> addressesOf(const ServerOptions &options)
{
    QList<int> addresses;
    for (int address : options.slaveIds)
        if (!addresses.contains(address))
            addresses << address;
    if (addresses.isEmpty())
        addresses << options.line.address;
    return addresses;
}

} // namespace

const char *Fault::name(Kind kind)
{
    switch (kind) {
    case Kind::Drop:
        return "drop";
    case Kind::CorruptCrc:
        return "bad CRC";
    case Kind::Exception:
        return "exception";
    case Kind::Garbage:
        return "garbage";
    case Kind::LeadingGarbage:
        return "leading garbage";
    case Kind::Late:
        return "late";
    case Kind::Short:
        return "short";
    case Kind::Silent:
        return "silent";
    case Kind::Duplicate:
        return "duplicate";
    case Kind::Echo:
        return "echo";
    case Kind::Busy:
        return "busy";
    case Kind::WrongAddress:
        return "wrong address";
    case Kind::Twin:
        return "twin";
    }
    return "?";
}

// Prepares the models and the wake-up pipe but opens no terminal; that is left to start(). Times
// in milliseconds are multiplied by 1e6 to give nanoseconds, so a character of 1.25 ms becomes
// 1,250,000.
PtyServer::PtyServer(const ServerOptions &options)
    : m_linkPath(options.linkPath), m_address(quint8(addressesOf(options).first())),
      m_addresses(addressesOf(options)),
      // One character on the line, start and stop bits included; the silence
      // after a request's last byte before a strict slave knows it ended.
      m_byteTime(qint64(options.line.characterMs() * 1e6)),
      m_frameEndTime(qint64(options.line.interFrameSilenceMs() * 1e6)), m_line(options.line),
      m_framer(options.strictFraming), m_wireTiming(options.wireTiming),
      m_strictFraming(options.strictFraming), m_turnaroundMs(options.turnaroundMs),
      m_shares(options.faultShares), m_random(options.seed), m_speedUp(options.speedUp),
      m_lastAdvance(Clock::now())
{
    m_framer.setTiming(options.line.interCharacterGapMs(), options.line.interFrameSilenceMs());
    // The models, dead flags, fault queues and silence deadlines are parallel lists in the order
    // of m_addresses. One index from slaveIndex() serves them all, so they must keep the same
    // length.
    for (int address : m_addresses) {
        ControllerModel model;
        model.setAddress(quint8(address));
        model.setBlockReads(!options.refuseBlockReads);
        m_models.push_back(model);
        m_dead.push_back(options.deadIds.contains(address));
    }
    m_scripted.resize(m_addresses.size());
    m_silentUntil.resize(m_addresses.size());
    int fds[2];
    // Non-blocking ends let drain() stop at an empty pipe and keep stopWorker() from hanging on a
    // full one. If the pipe cannot be made, start() is where the failure is reported.
    if (::pipe(fds) == 0) {
        for (int fd : fds) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
        m_wakeRead = fds[0];
        m_wakeWrite = fds[1];
    }
}

PtyServer::~PtyServer()
{
    // The worker polls the pipe, so it has to be joined before the pipe's ends are closed.
    stop();
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
}

bool PtyServer::start(QString *errorMessage)
{
    std::lock_guard lock(m_controlMutex);
    // Starting a running server changes nothing and counts as success; recreate() is the way to
    // get a new terminal.
    if (m_worker.joinable())
        return true;
    if (m_wakeRead < 0) {
        setError(errorMessage, QStringLiteral("cannot create the wake-up pipe"));
        return false;
    }
    closeTerminal();
    return bringUp(errorMessage);
}

// Needs m_controlMutex held and no worker running. The order matters: the link needs the slave
// path that openTerminal() finds, and the worker starts last because it is handed the open
// descriptors.
bool PtyServer::bringUp(QString *errorMessage)
{
    if (!openTerminal(errorMessage))
        return false;
    if (!pointLink(errorMessage)) {
        closeTerminal();
        return false;
    }
    startWorker();
    return true;
}

void PtyServer::stop()
{
    std::lock_guard lock(m_controlMutex);
    stopWorker();
    closeTerminal();
    if (!m_linkPath.isEmpty() && !m_slavePath.isEmpty()) {
        // Only our own link goes; whatever replaced it stays.
        char target[4096];
        const QByteArray link = QFile::encodeName(m_linkPath);
        // readlink adds no terminating zero, so the target is built from the returned length.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QFile::decodeName(QByteArray(target, n)) == m_slavePath)
            ::unlink(link.constData());
    }
    // Cleared only now, because the comparison above needs it to recognise our own link.
    m_slavePath.clear();
}

bool PtyServer::isRunning() const
{
    std::lock_guard lock(m_controlMutex);
    // The thread stays joinable until stopWorker() joins it, so this tells whether a worker was
    // started and not yet stopped.
    return m_worker.joinable();
}

// Acts like pulling out the adapter: clients lose the terminal while models, faults and counters
// are kept. slavePath() still gives the old name until start() or recreate() opens a new terminal,
// or stop() clears it.
void PtyServer::hangUp()
{
    std::lock_guard lock(m_controlMutex);
    stopWorker();
    closeTerminal();
    // An unplugged adapter's device name goes with it; a link left behind
    // would name whatever terminal gets the same number next.
    if (!m_linkPath.isEmpty())
        ::unlink(QFile::encodeName(m_linkPath).constData());
}

// The new terminal may have another name, which the link then follows. The models and queued
// faults live outside the worker and carry on as they were.
bool PtyServer::recreate(QString *errorMessage)
{
    std::lock_guard lock(m_controlMutex);
    stopWorker();
    closeTerminal();
    return bringUp(errorMessage);
}

QString PtyServer::slavePath() const
{
    std::lock_guard lock(m_controlMutex);
    return m_slavePath;
}

QString PtyServer::linkPath() const
{
    return m_linkPath;
}

// The members are set only at the end, so a failure leaves them as they were, and the error paths
// close what was opened so far.
bool PtyServer::openTerminal(QString *errorMessage)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        setError(errorMessage, systemError(QStringLiteral("posix_openpt")));
        return false;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // The slave side cannot be opened until it has been unlocked, so this comes before the open
    // further down.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        setError(errorMessage, systemError(QStringLiteral("grantpt/unlockpt")));
        ::close(master);
        return false;
    }

    QString path;
    {
        // ptsname returns a static buffer.
        static std::mutex ptsnameMutex;
        std::lock_guard lock(ptsnameMutex);
        if (const char *name = ::ptsname(master))
            path = QFile::decodeName(name);
    }
    if (path.isEmpty()) {
        setError(errorMessage, systemError(QStringLiteral("ptsname")));
        ::close(master);
        return false;
    }

    // Holding the slave open keeps the master from reading a hang-up each
    // time a client closes, and lets us set a raw line before anyone opens
    // it: an echo would send our replies back to us.
    const int slave = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        setError(errorMessage, systemError(QStringLiteral("open ") + path));
        ::close(master);
        return false;
    }
    termios raw{};
    if (::tcgetattr(slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        // A speed not listed falls back to B9600 on the terminal. clientLineMatches() leaves the
        // speed out of its comparison in that case, so the fallback does not count as a mismatch.
        const speed_t speed = m_line.baud == 1200 ? B1200
                : m_line.baud == 2400             ? B2400
                : m_line.baud == 4800             ? B4800
                : m_line.baud == 19200            ? B19200
                : m_line.baud == 38400            ? B38400
                : m_line.baud == 57600            ? B57600
                : m_line.baud == 115200           ? B115200
                                                  : B9600;
        ::cfsetispeed(&raw, speed);
        ::cfsetospeed(&raw, speed);
        // A client that sets nothing finds the line as the controller is.
        if (m_line.stopBits == QSerialPort::TwoStop)
            raw.c_cflag |= CSTOPB;
        ::tcsetattr(slave, TCSANOW, &raw);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    m_masterFd = master;
    m_slaveFd = slave;
    m_slavePath = path;
    return true;
}

// Callers stop the worker first, as it uses the same two descriptors. Setting both to -1 makes a
// second call harmless, where closing the old numbers again could hit some other file.
void PtyServer::closeTerminal()
{
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    if (m_masterFd >= 0)
        ::close(m_masterFd);
    m_slaveFd = m_masterFd = -1;
}

bool PtyServer::pointLink(QString *errorMessage)
{
    if (m_linkPath.isEmpty())
        return true;
    const QByteArray link = QFile::encodeName(m_linkPath);
    struct stat info;
    // lstat looks at the link itself, not at its target. Anything but a symlink is refused, since
    // the rename below would replace an ordinary file without asking. A missing path makes lstat
    // fail and is fine.
    if (::lstat(link.constData(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        setError(errorMessage, m_linkPath + QStringLiteral(" exists and is not a symlink"));
        return false;
    }
    // A rename over the old link: a client never finds the path missing.
    const QByteArray temporary = link + ".new";
    ::unlink(temporary.constData());
    // symlink fails if the name is taken, which is why a leftover temporary is removed just above.
    if (::symlink(QFile::encodeName(m_slavePath).constData(), temporary.constData()) != 0) {
        setError(errorMessage, systemError(QStringLiteral("symlink ") + m_linkPath));
        return false;
    }
    if (::rename(temporary.constData(), link.constData()) != 0) {
        setError(errorMessage, systemError(QStringLiteral("rename to ") + m_linkPath));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

// A stale byte in the pipe would make each poll in serve() return at once, as that loop does not
// read the pipe, so it is emptied first. The flag has to be cleared before the thread starts, or
// serve() could return immediately.
void PtyServer::startWorker()
{
    drain(m_wakeRead);
    m_stopping = false;
    m_worker = std::thread(&PtyServer::serve, this, m_masterFd, m_slaveFd);
}

void PtyServer::stopWorker()
{
    if (!m_worker.joinable())
        return;
    // The flag is set before the byte is written, so a worker woken by the byte finds it set.
    // Should the pipe be full, the write fails, but poll already sees it as readable.
    m_stopping = true;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeWrite, &wake, 1);
    m_worker.join();
    m_stopping = false;
    drain(m_wakeRead);
}

void PtyServer::setWireTiming(bool on)
{
    std::lock_guard lock(m_optionsMutex);
    m_wireTiming = on;
}

bool PtyServer::wireTiming() const
{
    std::lock_guard lock(m_optionsMutex);
    return m_wireTiming;
}

// The worker hands this to the framer at the top of its loop, so a worker asleep in poll takes up
// the new mode after it next wakes. Wire timing and turnaround are instead read for each request.
void PtyServer::setStrictFraming(bool on)
{
    std::lock_guard lock(m_optionsMutex);
    m_strictFraming = on;
}

bool PtyServer::strictFraming() const
{
    std::lock_guard lock(m_optionsMutex);
    return m_strictFraming;
}

void PtyServer::setTurnaroundMs(int ms)
{
    std::lock_guard lock(m_optionsMutex);
    m_turnaroundMs = std::max(0, ms);
}

int PtyServer::turnaroundMs() const
{
    std::lock_guard lock(m_optionsMutex);
    return m_turnaroundMs;
}

void PtyServer::setSpeedUp(double factor)
{
    std::lock_guard lock(m_modelMutex);
    // Time passed so far must count at the old factor. After 10 s at factor 1, a change to 60
    // without this would step the models by 600 s. A factor of 0 freezes them.
    advanceModel();
    m_speedUp = std::max(0.0, factor);
}

double PtyServer::speedUp() const
{
    std::lock_guard lock(m_modelMutex);
    return m_speedUp;
}

// Reseeding makes a run repeatable, provided the requests and the scripted faults come in the same
// order. Faults already queued stay queued and go before random ones.
void PtyServer::setRandomFaults(const FaultShares &shares, quint32 seed)
{
    std::lock_guard lock(m_optionsMutex);
    m_shares = shares;
    m_random.seed(seed);
}

void PtyServer::queueFault(const Fault &fault)
{
    queueFault(m_address, fault);
}

void PtyServer::queueFault(int address, const Fault &fault)
{
    // An unknown address gives index -1, which is raised to 0, so the fault goes to the first
    // slave. Compare setDead(), which ignores such an address. Queued faults are used in order,
    // one for each request that gets as far as takeFault().
    const int slave = std::max(0, slaveIndex(address));
    std::lock_guard lock(m_optionsMutex);
    m_scripted[size_t(slave)].push_back(fault);
}

void PtyServer::clearFaults()
{
    std::lock_guard lock(m_optionsMutex);
    for (auto &queue : m_scripted)
        queue.clear();
    // Also ends a silence that is already running. The random shares are left alone, so those
    // faults go on.
    for (auto &until : m_silentUntil)
        until.reset();
}

int PtyServer::slaveIndex(int address) const
{
    // Gives -1 for an address not served. It needs no lock, since m_addresses is not changed after
    // construction.
    return int(m_addresses.indexOf(address));
}

void PtyServer::setDead(int address, bool dead)
{
    const int slave = slaveIndex(address);
    if (slave < 0)
        return;
    std::lock_guard lock(m_optionsMutex);
    // A dead slave's requests are dropped before takeFault(), so its queued faults wait until it
    // is alive again.
    m_dead[size_t(slave)] = dead;
}

bool PtyServer::isDead(int address) const
{
    const int slave = slaveIndex(address);
    std::lock_guard lock(m_optionsMutex);
    return slave >= 0 && m_dead[size_t(slave)];
}

ServerCounters PtyServer::counters() const
{
    std::lock_guard lock(m_optionsMutex);
    return m_counters;
}

ControllerModel PtyServer::model()
{
    return model(m_address);
}

// Returns a copy brought up to the present, so the caller can read it without a lock; changing it
// has no effect on the simulation. An unknown address gives the first slave.
ControllerModel PtyServer::model(int address)
{
    const int slave = std::max(0, slaveIndex(address));
    std::lock_guard lock(m_modelMutex);
    advanceModel();
    return m_models[size_t(slave)];
}

void PtyServer::withModel(const std::function<void(ControllerModel &)> &change)
{
    withModel(m_address, change);
}

void PtyServer::withModel(int address, const std::function<void(ControllerModel &)> &change)
{
    const int slave = std::max(0, slaveIndex(address));
    std::lock_guard lock(m_modelMutex);
    advanceModel();
    // The change runs with m_modelMutex held. It must not call model(), withModel() or
    // setSpeedUp(), which lock the same mutex, and while it runs the worker cannot answer from a
    // model.
    change(m_models[size_t(slave)]);
}

// Needs m_modelMutex held. All models are stepped together because they share one m_lastAdvance;
// stepping just one would lose that time for the others. With a factor of 60, half a second of
// real time is a step of 30 s.
void PtyServer::advanceModel()
{
    const Clock::time_point now = Clock::now();
    const std::chrono::duration<double> elapsed = now - m_lastAdvance;
    for (ControllerModel &model : m_models)
        model.step(elapsed.count() * m_speedUp);
    m_lastAdvance = now;
}

void PtyServer::serve(int masterFd, int slaveFd)
{
    m_workerFd = masterFd;
    m_workerSlaveFd = slaveFd;
    m_framer.reset();
    // An empty busy window: no real arrival time falls in it.
    m_busyFrom = m_busyUntil = Clock::time_point::min();

    while (!m_stopping) {
        {
            std::lock_guard lock(m_optionsMutex);
            m_framer.setStrict(m_strictFraming);
        }
        // Handling one frame also reads new bytes while it waits, so another frame may be ready by
        // now. All are taken before polling, which could otherwise sleep with a request in hand.
        while (m_framer.hasFrame() && !m_stopping)
            handleFrame(m_framer.takeFrame());

        const std::optional<Clock::time_point> deadline = m_framer.deadline();
        pollfd fds[2] = {{masterFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        // Without a deadline the poll waits for bytes or the wake-up pipe, however long. An
        // interrupted poll leaves both revents at 0 and goes on to the framer's clock.
        if (::poll(fds, 2, deadline ? millisecondsUntil(*deadline) : -1) < 0 && errno != EINTR)
            return;
        if (m_stopping)
            return;
        if (fds[0].revents & POLLIN) {
            receive();
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Not expected while our own slave descriptor is open; do not spin.
            waitUntil(Clock::now() + 10ms);
            continue;
        }
        // Done after reading, so that bytes already here are fed to the framer before it is told
        // how late it is.
        m_framer.advance(Clock::now());
    }
}

// Empties the master side into the framer and stamps each block with the time it was read. It only
// feeds and handles no frame, so waitUntil() can call it in the middle of a reply. The master is
// non-blocking, so the loop ends once nothing is left.
void PtyServer::receive()
{
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_workerFd, buffer, sizeof buffer);
        if (n > 0)
            m_framer.feed(QByteArray(buffer, n), Clock::now());
        else if (!(n < 0 && errno == EINTR))
            return;
    }
}

// Works in stages so that no lock is held while waiting or writing: checks and the choice of fault
// under m_optionsMutex, the answer under m_modelMutex, then the fault's changes and counters under
// m_optionsMutex again.
void PtyServer::handleFrame(const RtuFramer::Frame &frame)
{
    std::optional<Fault> fault;
    int slave = -1;
    bool wire = false;
    bool strict = false;
    int turnaround = 0;
    const Clock::time_point handled = Clock::now();
    {
        std::lock_guard lock(m_optionsMutex);
        ++m_counters.frames;
        switch (frame.verdict) {
        case RtuFramer::Verdict::Broken:
            ++m_counters.brokenFrames;
            return;
        case RtuFramer::Verdict::Early:
            ++m_counters.earlyRequests;
            return;
        case RtuFramer::Verdict::Complete:
            break;
        }
        // A request read during a busy delay sits in the framer until that delay is over, so it is
        // judged by when its first byte came, not by when it is handled.
        if (frame.firstByte >= m_busyFrom && frame.firstByte <= m_busyUntil) {
            ++m_counters.lostWhileBusy;
            return;
        }
        if (!clientLineMatches()) {
            ++m_counters.lineMismatches;
            return;
        }
        // Four bytes are an address, a function code and two for the CRC. The exception path below
        // reads the function code and relies on this check.
        if (frame.bytes.size() < 4 || !modbus::hasValidCrc(frame.bytes))
            return;
        // The cast matters where char is signed: address 200 would otherwise be looked up as -56.
        // A request for another address is left unanswered, as on a shared line.
        slave = slaveIndex(quint8(frame.bytes.at(0)));
        if (slave < 0)
            return;
        if (m_dead[size_t(slave)]) {
            ++m_counters.toDeadSlaves;
            return;
        }
        std::optional<Clock::time_point> &silentUntil = m_silentUntil[size_t(slave)];
        if (silentUntil) {
            if (handled < *silentUntil)
                return;
            // The silence is over, so this request is treated like any other and may meet the next
            // queued fault.
            silentUntil.reset();
        }
        // Comes after the other checks, so that a request ignored anyway does not use up a
        // scripted fault.
        fault = takeFault(slave, handled);
        if (fault && fault->kind == Fault::Kind::Silent)
            return;
        wire = m_wireTiming;
        strict = m_framer.strict();
        turnaround = m_turnaroundMs;
    }

    // A forced exception does not reach the model, so a refused write changes nothing. With a Drop
    // the model has already done the work and only the reply is lost, which a master that retries
    // has to cope with.
    const bool refused = fault && fault->kind == Fault::Kind::Exception;
    QByteArray reply;
    if (refused) {
        reply = ControllerModel::exceptionReply(static_cast<quint8>(frame.bytes.at(1)),
                                                fault->exceptionCode, quint8(m_addresses[slave]));
    } else {
        std::lock_guard lock(m_modelMutex);
        advanceModel();
        if (const std::optional<QByteArray> answer
            = m_models[size_t(slave)].processRequest(frame.bytes))
            reply = *answer;
    }

    {
        std::lock_guard lock(m_optionsMutex);
        if (!refused)
            ++m_counters.served;
        // Counted even when the model gave no answer for the fault to act on.
        if (fault) {
            applyFault(*fault, reply);
            ++m_counters.faults[std::size_t(fault->kind)];
        }
    }
    if (reply.isEmpty())
        return;
    auto faultIs = [&fault](Fault::Kind kind) { return fault && fault->kind == kind; };

    // The adapter hears the request as it goes out, long before any reply.
    if (faultIs(Fault::Kind::Echo) && !transmit(frame.bytes, wire))
        return;

    Clock::time_point due = handled;
    // For 8 bytes at 1 ms each, the request ends 8 ms after its first byte; a strict slave with a
    // 4 ms silence waits until 12 ms, and a turnaround of 20 ms makes it 32. If handling came
    // later than the request's end, the turnaround counts from the handling.
    if (wire) {
        // On the line the request ends later than its bytes reached us, and
        // a strict slave still has to hear the silence after it.
        Clock::time_point requestEnd = frame.firstByte + frame.bytes.size() * m_byteTime;
        if (strict)
            requestEnd += m_frameEndTime;
        due = std::max(due, requestEnd);
    }
    due += std::chrono::milliseconds(turnaround);
    if (faultIs(Fault::Kind::Late) || faultIs(Fault::Kind::Busy))
        due += std::chrono::milliseconds(fault->delayMs);
    const bool sent = waitUntil(due) && sendReply(reply, wire);
    // The window closes only after the reply, so whatever arrived while this slave was waiting or
    // sending is lost as well.
    if (faultIs(Fault::Kind::Busy)) {
        m_busyFrom = handled;
        m_busyUntil = Clock::now();
    }
    if (sent && faultIs(Fault::Kind::Duplicate))
        sendCopy(reply, wire, fault->gapMs);
    // Five bytes is the least with a byte between the function code and the CRC; in a shorter
    // reply the flip would hit the function code. A last data byte of 0x2A becomes 0x2B.
    if (sent && faultIs(Fault::Kind::Twin) && reply.size() >= 5) {
        // The twin's own reading: its last data byte differs, CRC redone.
        QByteArray twin = reply.left(reply.size() - 2);
        twin[twin.size() - 1] = char(twin.at(twin.size() - 1) ^ 0x01);
        sendCopy(modbus::withCrc(twin), wire, fault->gapMs);
    }
}

// Sends a second reply, counted from m_replyEnd, so sendReply() must have succeeded first.
void PtyServer::sendCopy(const QByteArray &reply, bool paced, int gapMs)
{
    // From the reply's last byte as the master could see it at the earliest.
    const Clock::time_point replyEnd = m_replyEnd;
    const Clock::duration firstByteAfter = paced ? m_byteTime : Clock::duration::zero();
    const Clock::time_point start = replyEnd + std::chrono::milliseconds(gapMs);
    // A copy asked within the silence behind its reply is heard before the
    // master's next request. Begun after that silence, because this thread
    // was kept waiting, it could meet that request on the line: then it is
    // not sent, or, if the wait came between this check and the write,
    // counted, so that a test can tell the fault it asked for from another.
    const Clock::time_point silenceEnd = replyEnd + m_frameEndTime;
    // A paced byte appears one byte time after the start. With 1 ms bytes and a 4 ms silence, a 1
    // ms gap puts the first byte at 2 ms, within the silence. A 10 ms gap does not, so such a copy
    // is meant to come late and is neither dropped nor counted.
    const bool withinSilence = start + firstByteAfter < silenceEnd;
    if (!waitUntil(start))
        return;
    if (withinSilence && Clock::now() + firstByteAfter >= silenceEnd) {
        std::lock_guard lock(m_optionsMutex);
        ++m_counters.droppedCopies;
        return;
    }
    // Bytes that came before the copy are fed to the framer before it is told that a reply has
    // begun.
    receive();
    m_framer.replyStarted(Clock::now());
    Clock::time_point end;
    Clock::time_point first;
    transmit(reply, paced, &end, &first);
    m_framer.replyEnded(end);
    if (withinSilence && first >= silenceEnd) {
        std::lock_guard lock(m_optionsMutex);
        ++m_counters.lateCopies;
    }
}

// Both ends of a pseudo-terminal share one set of settings, so our own slave descriptor shows what
// the client has set. Settings that cannot be read count as a match.
bool PtyServer::clientLineMatches() const
{
    termios t{};
    if (m_workerSlaveFd < 0 || ::tcgetattr(m_workerSlaveFd, &t) != 0)
        return true;
    // Linux's pseudo-terminals keep no parity (they force 8 bits, no
    // parity), so only the stop bits and the speed can be compared.
    if (bool(t.c_cflag & CSTOPB) != (m_line.stopBits == QSerialPort::TwoStop))
        return false;
    // Only the standard speeds can be told from the terminal's settings.
    const std::pair<qint32, speed_t> speeds[] = {
            {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
            {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
    };
    const speed_t set = ::cfgetospeed(&t);
    const auto own = std::find_if(std::begin(speeds), std::end(speeds),
                                  [this](const auto &s) { return s.first == m_line.baud; });
    const bool setIsStandard = std::any_of(std::begin(speeds), std::end(speeds),
                                           [set](const auto &s) { return s.second == set; });
    // A line at 9600 with the client at 19200 is a mismatch. If either speed is not in the table,
    // nothing can be said and the request is let through.
    return own == std::end(speeds) || !setIsStandard || own->second == set;
}

// Needs m_optionsMutex held. A scripted fault goes before a random one and is removed as it is
// taken; random faults are drawn only when the slave's queue is empty.
std::optional<Fault> PtyServer::takeFault(int slave, Clock::time_point now)
{
    std::optional<Fault> fault;
    std::deque<Fault> &scripted = m_scripted[size_t(slave)];
    if (!scripted.empty()) {
        fault = scripted.front();
        scripted.pop_front();
    } else if (m_shares.total() > 0.0) {
        const double draw = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
        // The whole table is built before the choice, so the coin toss between the two kinds of
        // garbage uses up a random number whichever fault is picked.
        const std::pair<double, Fault> choices[] = {
                {m_shares.drop, Fault::drop()},
                {m_shares.corruptCrc, Fault::corruptCrc()},
                {m_shares.exception, Fault::exception(m_shares.exceptionCode)},
                {m_shares.garbage, (m_random() & 1) ? Fault::garbage() : Fault::leadingGarbage()},
                {m_shares.late, Fault::late(m_shares.lateMs)},
                {m_shares.shortReply, Fault::shortReply(0)},
                {m_shares.duplicate, Fault::duplicate(m_shares.duplicateGapMs)},
                {m_shares.echo, Fault::echo()},
                {m_shares.busy, Fault::busy(m_shares.lateMs)},
        };
        // The shares are laid end to end. With drop at 0.1 and corruptCrc at 0.2, a draw of 0.25
        // passes the first bound, 0.1, and falls under the second, 0.3, so the CRC is spoiled. A
        // draw above the last bound means no fault.
        double bound = 0.0;
        for (const auto &[share, choice] : choices) {
            bound += share;
            if (draw < bound) {
                fault = choice;
                break;
            }
        }
    }
    if (fault && fault->kind == Fault::Kind::Silent) {
        // A length of 0 or less means silent until clearFaults() is called.
        m_silentUntil[size_t(slave)] = fault->silentMs > 0
                ? now + std::chrono::milliseconds(fault->silentMs)
                : Clock::time_point::max();
        // Counted here because handleFrame() returns on a Silent fault before it reaches its own
        // count.
        ++m_counters.faults[std::size_t(Fault::Kind::Silent)];
    }
    return fault;
}

// Changes only the bytes of the reply and needs m_optionsMutex held for m_random. Faults of timing
// or of extra sending are carried out by handleFrame().
void PtyServer::applyFault(const Fault &fault, QByteArray &reply)
{
    auto randomByte = [this] { return char(m_random() & 0xFF); };
    switch (fault.kind) {
    case Fault::Kind::Drop:
        reply.clear();
        break;
    case Fault::Kind::CorruptCrc:
        if (reply.size() >= 2) {
            reply[reply.size() - 1] = char(~reply.at(reply.size() - 1));
            reply[reply.size() - 2] = char(~reply.at(reply.size() - 2));
        }
        break;
    case Fault::Kind::Garbage:
        for (char &byte : reply)
            byte = randomByte();
        // Garbage that happened to be a valid frame would not be garbage.
        if (modbus::hasValidCrc(reply))
            reply[reply.size() - 1] = char(~reply.at(reply.size() - 1));
        break;
    case Fault::Kind::LeadingGarbage:
        reply.prepend(randomByte());
        break;
    case Fault::Kind::Short:
        // Without a fixed length, a random one leaves at least one byte and cuts at least one: a
        // reply of 9 bytes keeps 1 to 8. A single byte cannot be cut that way and stays.
        if (fault.bytesKept > 0)
            reply.truncate(fault.bytesKept);
        else if (reply.size() > 1)
            reply.truncate(std::uniform_int_distribution<int>(1, int(reply.size()) - 1)(m_random));
        break;
    case Fault::Kind::WrongAddress:
        if (reply.size() >= 4) {
            // For this kind, exceptionCode holds the address to answer from. The CRC is redone so
            // that the address is the only thing wrong.
            reply[0] = char(fault.exceptionCode);
            reply = modbus::withCrc(reply.left(reply.size() - 2));
        }
        break;
    case Fault::Kind::Exception:
    case Fault::Kind::Late:
    case Fault::Kind::Silent:
    case Fault::Kind::Duplicate:
    case Fault::Kind::Twin:
    case Fault::Kind::Echo:
    case Fault::Kind::Busy:
        break;
    }
}

// Returns true once the time has come and false if the worker is told to stop, in which case
// callers send nothing more.
bool PtyServer::waitUntil(Clock::time_point due)
{
    // The wake pipe cuts long waits short; the last two milliseconds are
    // slept in small steps, as poll only counts whole ones, and every step
    // reads what came so it is stamped near its arrival.
    bool hungUp = false;
    while (!m_stopping) {
        if (!hungUp)
            receive();
        const auto left = due - Clock::now();
        if (left <= 0ns)
            return true;
        // With 10.5 ms left, 1 ms is held back and the rest cut to whole milliseconds, so poll
        // gets 9 and about 1.5 ms remain for the small steps.
        if (left > 2ms) {
            pollfd fds[2] = {{m_wakeRead, POLLIN, 0}, {m_workerFd, POLLIN, 0}};
            ::poll(fds, hungUp ? 1 : 2,
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(left - 1ms).count()));
            // A hang-up would make poll return at once each time, so the terminal is left out of
            // the following polls and only the wake-up pipe is watched.
            hungUp = hungUp || (fds[1].revents & (POLLHUP | POLLERR));
        } else {
            std::this_thread::sleep_for(std::min<Clock::duration>(left, 200us));
        }
    }
    return false;
}

bool PtyServer::sendReply(const QByteArray &reply, bool paced)
{
    // Reading first gives the framer the bytes that came before the reply, ahead of the call that
    // marks its start.
    receive();
    m_framer.replyStarted(Clock::now());
    Clock::time_point end;
    const bool sent = transmit(reply, paced, &end);
    // The reply's end as the master could see it at the earliest. Stamped
    // after the write, a simulator kept from the processor between the write
    // and the stamp would take a timely request for an early one.
    m_framer.replyEnded(end);
    m_replyEnd = end;
    return sent;
}

// Both time pointers are optional. A paced send stamps just before each byte is written, so end
// finishes as the time of the last byte; an unpaced one stamps once before writing the whole
// block.
bool PtyServer::transmit(const QByteArray &bytes, bool paced, Clock::time_point *end,
                         Clock::time_point *first)
{
    const int masterFd = m_workerFd;
    auto writeAll = [this, masterFd](const char *data, qsizetype size) {
        while (size > 0) {
            const ssize_t n = ::write(masterFd, data, size_t(size));
            if (n > 0) {
                data += n;
                size -= n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd out{masterFd, POLLOUT, 0};
                ::poll(&out, 1, 50);
                if (m_stopping)
                    return false;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    };

    if (!paced) {
        if (end)
            *end = Clock::now();
        if (first)
            *first = Clock::now();
        return writeAll(bytes.constData(), bytes.size());
    }
    Clock::time_point due = Clock::now();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Times are added up from the start, not from the last write, so one late byte does not
        // push back those after it. With 1 ms bytes they are due at 1, 2 and 3 ms.
        due += m_byteTime;
        if (!waitUntil(due))
            return false;
        // Each byte is written once it would have left the wire; the master
        // has it no sooner than this write.
        if (end)
            *end = Clock::now();
        if (first && i == 0)
            *first = Clock::now();
        if (!writeAll(bytes.constData() + i, 1))
            return false;
    }
    return true;
}
