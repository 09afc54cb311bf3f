// A program run whose record cannot be written: the program runs to its
// end all the same, and the loss is said once, on standard error and in the
// journal.
#include "sim/ptyserver.h"
#include "support/loggerprocess.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestLoggerRecordFailure : public QObject
{
    Q_OBJECT

private slots:
    void unwritableRunFolderCostsTheRecordOnly();
};

void TestLoggerRecordFailure::unwritableRunFolderCostsTheRecordOnly()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    writeBytes(QDir(folder.path()).filePath("court.json"), R"({"format": 1, "nom": "Court",
        "segments": [{"type": "saut", "cible": 25}, {"type": "palier", "duree": "00:00:03"},
                     {"type": "fin"}]})");
    // data/runs is a plain file: no run folder can be made under it.
    writeBytes(QDir(folder.path()).filePath("data/runs"), "pas un dossier");
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const loggerprocess::Run logger
            = loggerprocess::runLogger(folder.path(),
                                       {"--port", server.slavePath(), "--delay", "5", "--quiet",
                                        "--program", "court.json", "--exit-at-end"});
    // The program ran to its end all the same.
    QVERIFY2(logger.exitCode == 0, qPrintable(logger.err));
    QVERIFY2(logger.err.contains("==> Programme « Court » terminé"), qPrintable(logger.err));
    QVERIFY2(logger.err.contains(
                     "==> Dossier de traitement incomplet : impossible d'écrire data/runs/"),
             qPrintable(logger.err));
    QVERIFY2(logger.err.contains("==> Cycle terminé : dossier de traitement data/runs/"),
             qPrintable(logger.err));
    QVERIFY(!logger.err.contains("rapport data/runs/"));
    QStringList journalLines;
    for (const QString &name : QDir(folder.filePath("data")).entryList({"*_journal.txt"}))
        journalLines += QString::fromUtf8(readBytes(folder.filePath("data/" + name))).split('\n');
    QVERIFY(!journalLines.filter("\tdossier\tDossier de traitement incomplet").isEmpty());
    // Said once, not at every cycle.
    QCOMPARE(logger.err.count("Dossier de traitement incomplet"), 1);
}

QTEST_GUILESS_MAIN(TestLoggerRecordFailure)
#include "tst_logger_recordfailure.moc"
