// A session against the simulator with a real broker: each cycle's log line
// is on disk before its reading leaves for the broker, and every listener
// hears the cycle in the same order. The disk is made slow here: each sync
// of a data file takes 150 ms more, far longer than a message's way through
// the broker, so a reading sent before its line is synced arrives first.
#include "acquisition/datafiles.h"
#include "session/acquisitionsession.h"
#include "sim/ptyserver.h"
#include "support/mqtt/mosquittobroker.h"
#include "support/mqtt/mqttsubscriber.h"
#include "support/scratchfiles.h"
#include "support/sessionwait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex syncedMutex; // guards syncedSizes
// Each file's size at the end of its last sync, by path: what is on disk.
std::map<QString, qint64> syncedSizes;

qint64 syncedSizeOf(const QString &path)
{
    std::lock_guard lock(syncedMutex);
    const auto found = syncedSizes.find(QFileInfo(path).canonicalFilePath());
    return found == syncedSizes.end() ? 0 : found->second;
}

} // namespace

// The program's way of putting a data file's lines on disk: slowed, and its
// outcome noted.
extern "C" int fdatasync(int fd)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
    const int result = real(fd);
    struct stat st
    {
    };
    if (result == 0 && ::fstat(fd, &st) == 0) {
        const QString path
                = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)))
                          .canonicalFilePath();
        std::lock_guard lock(syncedMutex);
        syncedSizes[path] = qint64(st.st_size);
    }
    return result;
}

namespace {

const QByteArray prefix = "kolvane/ordre";

// The data lines of a log that are on disk: those after its headings, in
// the part of the file the last sync covered.
int dataLinesIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray synced = file.read(syncedSizeOf(path));
    QStringList lines = QString::fromLocal8Bit(synced).split(QLatin1Char('\n'));
    // A line not yet ended is not yet a line.
    lines.removeLast();
    const qsizetype headings = lines.indexOf(datafiles::headingsLine());
    if (headings < 0)
        return 0;
    int count = 0;
    for (qsizetype i = headings + 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            ++count;
    return count;
}

} // namespace

class TestMqttSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void theLogLineIsOnDiskBeforeItsReadingIsPublished();

private:
    TemporaryCurrentDir m_scratch;
    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<PtyServer> m_server;
    QString m_portName;
};

void TestMqttSession::init()
{
    m_scratch.enter();
    m_broker = std::make_unique<MosquittoBroker>();
    m_broker->start();
    m_portName = QDir::current().absoluteFilePath(QStringLiteral("controller"));
    ServerOptions options;
    options.linkPath = m_portName;
    m_server = std::make_unique<PtyServer>(options);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestMqttSession::cleanup()
{
    m_server.reset();
    m_broker.reset();
    m_scratch.leave();
}

void TestMqttSession::theLogLineIsOnDiskBeforeItsReadingIsPublished()
{
    // Looked at on the subscriber's thread the moment each reading arrives:
    // the log must already hold that cycle's line.
    std::mutex mutex; // guards logPath and atArrival
    QString logPath;
    QList<QPair<int, int>> atArrival; // cycle, data lines in the log then
    const QString logDir = QDir::current().absoluteFilePath(QStringLiteral("data"));
    MqttSubscriber subscriber(m_broker->port(), QString::fromLatin1(prefix) + "/reading");
    subscriber.setOnMessage([&](const MqttSubscriber::Received &message) {
        const int cycle = QJsonDocument::fromJson(message.payload)
                                  .object()
                                  .value(QStringLiteral("cycle"))
                                  .toInt(-1);
        QString path;
        {
            std::lock_guard lock(mutex);
            path = logPath;
        }
        // The start's reading may come before the test knows the log's name:
        // the only log in the data folder is it.
        if (path.isEmpty()) {
            QStringList logs = QDir(logDir).entryList({QStringLiteral("data_2704_*.txt")});
            logs.removeAll(QFileInfo(datafiles::snapshotPath).fileName());
            logs.removeIf([](const QString &name) {
                return name.endsWith(QLatin1String("_journal.txt"));
            });
            if (logs.size() == 1)
                path = logDir + QLatin1Char('/') + logs.first();
        }
        const int lines = path.isEmpty() ? -1 : dataLinesIn(path);
        std::lock_guard lock(mutex);
        atArrival << qMakePair(cycle, lines);
    });
    QVERIFY(subscriber.connectAndSubscribe());

    AcquisitionSession session;
    session.setDelaySource([] { return 3600; });
    QList<qint32> recorded;
    connect(&session, &AcquisitionSession::cycleRecorded, this,
            [&](const CycleRecord &record) { recorded << record.cycle; });
    MqttSettings publishing;
    publishing.host = QStringLiteral("127.0.0.1");
    publishing.port = m_broker->port();
    publishing.topicPrefix = QString::fromLatin1(prefix);
    session.start({m_portName, publishing});
    QVERIFY(waitForStart(session));
    QCOMPARE(session.state(), AcquisitionSession::State::Running);
    {
        std::lock_guard lock(mutex);
        logPath = QDir::current().absoluteFilePath(session.logFileName());
    }
    const int cycles = 6;
    for (int i = 0; i < cycles; ++i)
        QVERIFY(runAndWaitForCycle(session, [&] { session.runMeasurementCycle(); }));
    QVERIFY(subscriber.waitForCount(prefix + "/reading", cycles + 1));
    session.stop();
    QVERIFY(waitForIdle(session));

    QCOMPARE(recorded, (QList<qint32>{0, 1, 2, 3, 4, 5, 6}));
    std::lock_guard lock(mutex);
    QCOMPARE(atArrival.size(), cycles + 1);
    for (const auto &[cycle, lines] : atArrival)
        QVERIFY2(lines >= cycle + 1,
                 qPrintable(QStringLiteral("cycle %1 published with %2 data lines on disk")
                                    .arg(cycle)
                                    .arg(lines)));
}

QTEST_GUILESS_MAIN(TestMqttSession)
#include "tst_mqtt_session.moc"
