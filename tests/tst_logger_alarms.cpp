// kolvane-logger's alarms, as a child process against the simulator: one
// line on standard error at each change, and no acknowledgment ever.
#include "sim/controllermodel.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestLoggerAlarms : public QObject
{
    Q_OBJECT

private slots:
    void eachChangeIsOneLine();
};

void TestLoggerAlarms::eachChangeIsOneLine()
{
    ServerOptions options;
    options.speedUp = 0.0; // the process moves only when the test changes it
    PtyServer server(options);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    QTemporaryDir folder;
    // The furnace at 20 °C, over a limit of 10 °C from the first reading.
    writeBytes(folder.filePath(QStringLiteral("config/config_alarmes.ini")),
               "[haute]\nseuil = 10\nhysteresis = 2\ndelai = 0\n[basse]\nseuil = x\n");
    QProcess logger;
    QByteArray err;
    connect(&logger, &QProcess::readyReadStandardError, this,
            [&] { err += logger.readAllStandardError(); });
    logger.setWorkingDirectory(folder.path());
    // The quick logger: "--delay 5" reads once a second.
    logger.start(QStringLiteral(KOLVANE_QUICK_LOGGER),
                 {QStringLiteral("--port"), server.slavePath(), QStringLiteral("--delay"),
                  QStringLiteral("5"), QStringLiteral("--quiet")});
    const auto alarmLines = [&] {
        return QString::fromUtf8(err).split('\n').filter(
                QStringLiteral("Alarme « Température haute »"));
    };
    QTRY_COMPARE_WITH_TIMEOUT(alarmLines().size(), 1, 10000);
    QVERIFY2(alarmLines()[0].startsWith(QStringLiteral("==> Alarme « Température haute » active, "
                                                       "non acquittée : 20 °C, seuil 10 °C")),
             qPrintable(alarmLines()[0]));
    // The bad line of the file is told too, and only that alarm stays off.
    QVERIFY2(QString::fromUtf8(err).contains(QStringLiteral(
                     "config/config_alarmes.ini, ligne 6, [basse] seuil : « x » n'est pas un "
                     "nombre ; l'alarme « Température basse » reste désactivée")),
             err.constData());

    // Cooled below the limit and its hysteresis: it returns, and stays
    // unacknowledged, for no operator is there.
    ControllerModel::Tuning cold;
    cold.ambient = 5;
    server.withModel([&](ControllerModel &model) { model = ControllerModel(cold); });
    QTRY_COMPARE_WITH_TIMEOUT(alarmLines().size(), 2, 15000);
    QVERIFY2(alarmLines()[1].startsWith(QStringLiteral("==> Alarme « Température haute » "
                                                       "retombée, non acquittée : 5 °C")),
             qPrintable(alarmLines()[1]));
    // Two whole readings more (six reads each): nothing more to say.
    const quint64 frames = server.counters().frames;
    QTRY_VERIFY_WITH_TIMEOUT(server.counters().frames >= frames + 13, 15000);
    QCOMPARE(alarmLines().size(), 2);

    logger.terminate();
    QVERIFY(logger.waitForFinished(10000));
    err += logger.readAllStandardError();
    QCOMPARE(alarmLines().size(), 2);
    QVERIFY(!QString::fromUtf8(err).contains(QStringLiteral("acquittée :").prepend(" active, ")));
}

QTEST_GUILESS_MAIN(TestLoggerAlarms)
#include "tst_logger_alarms.moc"
