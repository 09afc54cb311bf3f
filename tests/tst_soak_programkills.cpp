// A program killed at random instants, again and again, and taken up each
// time by the service's own command (--program with the same file): no
// saved run lost, and no setpoint written behind one written before, on a
// rising ramp. Labelled "soak"; KOLVANE_SOAK_KILLS sets the number of kills
// (340 by default), run in parallel lanes, each a simulator and a folder.
#include "link/modbus.h"
#include "program/savedrun.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <random>

namespace {

// 2 °C/min, which the simulated furnace follows within its band: a resume
// needs no ramp back, so any step down is a fault of the saved state.
const QByteArray rampProgram = R"({"format": 1, "nom": "Montée",
    "maintien": {"ecart": 5, "sens": "bande"},
    "segments": [{"type": "rampe", "cible": 400, "vitesse": 2}]})";

struct Lane
{
    QTemporaryDir folder;
    std::unique_ptr<PtyServer> server;
    std::unique_ptr<QProcess> logger;
    int runs = 0;
    int resumed = 0;
    int lost = 0;
    bool expectResume = false; // a saved run was there when it started
};

} // namespace

class TestSoakProgramKills : public QObject
{
    Q_OBJECT

private slots:
    void killedAndResumed();
};

void TestSoakProgramKills::killedAndResumed()
{
    const int kills = qEnvironmentVariableIsSet("KOLVANE_SOAK_KILLS")
            ? qEnvironmentVariableIntValue("KOLVANE_SOAK_KILLS")
            : 340;
    const int laneCount = 10;
    std::mt19937 random(25);
    std::uniform_int_distribution<int> instant(300, 12000); // ms after the start

    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < laneCount; ++i) {
        auto lane = std::make_unique<Lane>();
        QVERIFY(lane->folder.isValid());
        writeBytes(lane->folder.filePath("montee.json"), rampProgram);
        lane->server = std::make_unique<PtyServer>();
        QString error;
        QVERIFY2(lane->server->start(&error), qPrintable(error));
        lanes.push_back(std::move(lane));
    }
    const auto startRun = [&](Lane &lane) {
        lane.logger = std::make_unique<QProcess>();
        lane.logger->setWorkingDirectory(lane.folder.path());
        lane.logger->start(QStringLiteral(KOLVANE_LOGGER),
                           {"--port", lane.server->slavePath(), "--delay", "5", "--quiet",
                            "--program", "montee.json"});
        ++lane.runs;
    };
    // Each lane's logger is killed at a random instant of its own run, then
    // started again at once, until the kills are done.
    int done = 0;
    bool endedByItself = false;
    std::function<void(Lane &)> schedule = [&](Lane &lane) {
        QTimer::singleShot(instant(random), this, [&] {
            if (lane.logger->state() == QProcess::NotRunning) {
                qWarning("logger ended by itself (exit %d, %s): %s", lane.logger->exitCode(),
                         qPrintable(lane.logger->errorString()),
                         lane.logger->readAllStandardError().constData());
                endedByItself = true;
            }
            lane.logger->kill();
            lane.logger->waitForFinished(10000);
            const QString err = QString::fromUtf8(lane.logger->readAllStandardError());
            ++done;
            // A run started over a saved run must take it up: else (started
            // over, or the state unreadable) the saved run was lost.
            if (err.contains(QStringLiteral("Reprise du programme")))
                ++lane.resumed;
            else if (lane.expectResume)
                ++lane.lost;
            QString error;
            const std::optional<program::SavedRun> saved = program::loadRun(
                    QDir(lane.folder.path()).filePath(program::savedRunPath), &error);
            if (!error.isEmpty())
                ++lane.lost;
            lane.expectResume = saved && saved->interrupted();
            // The other lanes' loggers each have one kill still to come.
            if (done + laneCount - 1 < kills) {
                startRun(lane);
                schedule(lane);
            }
        });
    };
    for (auto &lane : lanes) {
        startRun(*lane);
        schedule(*lane);
    }
    QTRY_VERIFY_WITH_TIMEOUT(done >= kills || endedByItself, 3600 * 1000);
    QVERIFY(!endedByItself);

    int lost = 0;
    int resumed = 0;
    int writes = 0;
    double backwards = 0.0;
    for (const auto &lane : lanes) {
        lost += lane->lost;
        resumed += lane->resumed;
        QString error;
        const std::optional<program::SavedRun> saved = program::loadRun(
                QDir(lane->folder.path()).filePath(program::savedRunPath), &error);
        QVERIFY2(saved, qPrintable(error));
        const ControllerModel model = lane->server->model();
        double previous = -1e9;
        for (const ControllerModel::JournalEntry &entry : model.journal()) {
            if (entry.firstRegister != modbus::registerOf(modbus::Parameter::TargetSetpoint))
                continue;
            backwards = std::max(backwards, previous - entry.value);
            previous = entry.value;
            ++writes;
        }
    }
    std::printf("program kills: %d kills in %d lanes, %d resumed, %d saved runs lost, %d "
                "setpoints written, largest backwards step %.3f °C\n",
                done, laneCount, resumed, lost, writes, backwards);
    QCOMPARE(lost, 0);
    QVERIFY2(backwards <= 0.0, qPrintable(QString::number(backwards)));
    QVERIFY(writes > 0);
}

QTEST_GUILESS_MAIN(TestSoakProgramKills)
#include "tst_soak_programkills.moc"
