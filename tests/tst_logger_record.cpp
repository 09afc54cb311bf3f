// A program run's record, end to end with the logger on the simulator: a
// ramp, a dwell with holdback and the end, the logger killed during the
// dwell and resumed, an alarm raised. The run folder, run.json, the report's
// text (pdftotext) against figures the test takes from the logs itself, the
// curve's page rendered (pdftoppm), and kolvane-rapport --verifier on the
// logs and on edited copies of them.
#include "program/savedrun.h"
#include "record/runrecord.h"
#include "record/seal.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// One second of --delay is 200 ms there: "--delay 5" cycles once a second.
const QString loggerPath = QStringLiteral(KOLVANE_QUICK_LOGGER);
// The macro has to be a string literal given by the build, as QStringLiteral takes nothing else.
const QString toolPath = QStringLiteral(KOLVANE_RAPPORT);

// The -1 stands for a program that did not start or did not finish in time, so a comparison with
// an expected status of 0 or 1 fails.
struct Tool
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the program ends, up to 5 s for its start and 120 s for its run. On the early
// return the QProcess is destroyed, which kills a program still running.
Tool run(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForStarted(5000) || !process.waitForFinished(120000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Empty when no run can be loaded. The reason is dropped, because the test polls this from before
// the first save exists.
std::optional<program::SavedRun> savedRun(const QString &folder)
{
    QString error;
    return program::loadRun(QDir(folder).filePath(program::savedRunPath), &error);
}

// One reading of a log; pv stays NaN when the field is not a number.
struct Logged
{
    QDateTime when;
    double pv = qQNaN();
};

// The log's data lines, read here without the program's reader.
QList<Logged> readingsOf(const QString &path)
{
    QList<Logged> out;
    for (const QString &line : QString::fromUtf8(readBytes(path)).split('\n')) {
        const QStringList f = line.split('\t');
        // Data lines are told from the rest by their eight tab-separated fields, then by a valid
        // date in the first.
        if (f.size() != 8)
            continue;
        const QDateTime when = QDateTime::fromString(f[0], QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        bool ok = false;
        // An unreadable measure is kept as NaN instead of being skipped: the line still counts as
        // a reading and still closes the interval of the one before it.
        const double pv = f[2].toDouble(&ok);
        if (when.isValid())
            out.append({when, ok ? pv : qQNaN()});
    }
    return out;
}

// 3725 s gives 01:02:05: 3725 / 3600 = 1, the remaining 125 / 60 = 2, and 5 are left.
QString hms(qint64 s)
{
    return QStringLiteral("%1:%2:%3")
            .arg(s / 3600, 2, 10, QLatin1Char('0'))
            .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Lets edit change the lines of a file and puts it together again. The file must end with a line
// end: split then gives an empty last piece, which is dropped here and restored by the final '\n'.
// Without it the last real line would be lost. Line n of the file is at index n - 1.
QByteArray withLines(const QByteArray &file, const std::function<void(QList<QByteArray> &)> &edit)
{
    QList<QByteArray> lines = file.split('\n');
    lines.removeLast(); // after the last line end
    edit(lines);
    return lines.join('\n') + '\n';
}

} // namespace

// The first test makes the data the others work on: it runs the logger once to the kill and once
// to the end, then leaves the run folder and the two logs in the members. Qt Test calls the slots
// in the order they are declared, so that test has to stay ahead of the verifier and report tests,
// which check the members first and fail at once if it did not get that far.
class TestLoggerRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runKilledAndResumedIsOneRecord();
    void verifierOnTheRunsLogs_data();
    void verifierOnTheRunsLogs();
    void reportOfAnUnsealedLogSaysSo();

private:
    // A member, so that the logs and the run folder outlive the test that made them.
    QTemporaryDir m_folder;
    // Empty until the first test has found the run's folder.
    QString m_runFolder;
    QStringList m_logs; // the two acquisitions' logs, oldest first
};

void TestLoggerRecord::initTestCase()
{
    QVERIFY(m_folder.isValid());
}

// Runs the logger twice over one program and checks the record from three sides: run.json as
// loaded, the report's text, and its first page as an image. Expected figures are worked out here
// from the logs and journals, not taken from the record's own totals.
void TestLoggerRecord::runKilledAndResumedIsOneRecord()
{
    const QString folder = m_folder.path();
    writeBytes(QDir(folder).filePath("recuit.json"), R"({"format": 1, "nom": "Recuit d'essai",
        "maintien": {"ecart": 2, "sens": "bande"},
        "segments": [
            {"type": "rampe", "cible": 26, "vitesse": 180},
            {"type": "palier", "duree": "00:00:05"},
            {"type": "fin", "action": "manuel", "puissance": 0}]})");
    // Month 13 makes the seventh line unreadable: it must come back in notRead with its number,
    // while the valid "echeance" just above is kept.
    writeBytes(QDir(folder).filePath("config/config_four.ini"),
               "[four]\nnom=Four 3\nnumero=F-03\n[instrumentation]\nthermocouple=K classe 1\n"
               "echeance=2020-01-31\netalonnage=2019-13-01\n");
    // The threshold of 24 lies between the start at about 20 and the dwell at 26, so the furnace
    // crosses it on the way up, and a "delai" of 0 raises the alarm without waiting.
    writeBytes(QDir(folder).filePath("config/config_alarmes.ini"),
               "[haute]\nseuil = 24\nhysteresis = 1\ndelai = 0\n");
    // At 36 times, the furnace climbs 1.5 °C/s against the 3 °C/s asked. The gap grows by 1.5 °C
    // each second and passes the 2 °C band after about 1.3 s, before the 2 s the ramp would need
    // from 20 to 26.
    ServerOptions options;
    options.speedUp = 36.0;
    PtyServer server(options);
    // 2.5 °C/min of the model, 90 °C/min here: the 180 °C/min ramp holds.
    server.withModel([](ControllerModel &model) { model.setRateLimits(2.5, 0.0); });
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QStringList common{"--port", server.slavePath(), "--delay", "5", "--quiet"};

    QProcess first;
    first.setWorkingDirectory(folder);
    first.start(loggerPath,
                common
                        + QStringList{"--program", "recuit.json", "--charge", "Arbres 12 pièces",
                                      "--lot", "L-42", "--operateur", "M. Dupont"});
    QVERIFY(first.waitForStarted(5000));
    // Until the first save there is nothing to load, hence the test before each access. Two
    // seconds into a dwell of five leaves some of it for the resumed logger.
    QTRY_VERIFY_WITH_TIMEOUT(savedRun(folder) && savedRun(folder)->state.segment == 1
                                     && savedRun(folder)->state.timeInSegment >= 2,
                             120000);
    // SIGKILL on Unix: the logger cannot save or close anything, so what remains is its last
    // periodic save.
    first.kill();
    QVERIFY(first.waitForFinished(5000));
    // Loaded once the process is gone and before the second start writes its own saves; its
    // savedAt is the expected beginning of the break.
    const std::optional<program::SavedRun> killed = savedRun(folder);
    QVERIFY(killed && killed->interrupted());
    // The break: the program stands still a few seconds.
    QTest::qWait(2000);
    // One second is taken off because run.json drops the fractions: a resume at 05.7 is stored as
    // 05 and would otherwise look earlier than the moment noted here.
    const QDateTime resumedAfter = QDateTime::currentDateTime().addSecs(-1);
    const Tool second = run(loggerPath, common + QStringList{"--resume", "--exit-at-end"}, folder);
    QVERIFY2(second.exitCode == 0, qPrintable(second.err));

    // One run, one folder.
    const QStringList runs = QDir(QDir(folder).filePath(runrecord::runsFolder))
                                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(runs.size(), 1);
    // The space and the apostrophe of the name are underscores in the folder's name.
    QVERIFY2(runs.first().endsWith("_Recuit_d_essai"), qPrintable(runs.first()));
    m_runFolder = QDir(folder).filePath(runrecord::runsFolder + '/' + runs.first());
    const QString pdf = QDir(m_runFolder).filePath(runrecord::reportFile);
    // Made by the tool the logger started at the end, without waiting for it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pdf).size() > 0, 60000);
    QVERIFY(QFileInfo::exists(QDir(m_runFolder).filePath(runrecord::programFile)));

    const std::optional<runrecord::RunRecord> record = runrecord::load(m_runFolder, &error);
    QVERIFY2(record, qPrintable(error));
    QCOMPARE(record->result, runrecord::resultEnded);
    QCOMPARE(record->program, QStringLiteral("Recuit d'essai"));
    // These were given to the first start only, so the resumed logger must have kept them.
    QCOMPARE(record->load, (runrecord::Load{"Arbres 12 pièces", "L-42", "M. Dupont"}));
    QCOMPARE(record->identification.name, QStringLiteral("Four 3"));
    QCOMPARE(record->identification.calibrationDue, QDate(2020, 1, 31));
    QCOMPARE(record->notRead.size(), 1);
    QVERIFY2(record->notRead.first().startsWith("config_four.ini, ligne 7 : « etalonnage »"),
             qPrintable(record->notRead.first()));
    QVERIFY(record->end.isValid() && record->start < record->end);
    QCOMPARE(record->breaks.size(), 1);
    // The break runs from the killed run's last save to the resume.
    // (run.json keeps whole seconds)
    QVERIFY(std::abs(record->breaks.first().stopped.msecsTo(killed->savedAt)) < 1000);
    QVERIFY(record->breaks.first().resumed >= resumedAfter);
    const qint64 breakSeconds
            = record->breaks.first().stopped.secsTo(record->breaks.first().resumed);
    // Dropping fractions at both ends cannot bring this under 2: a save at 10.9 and a resume at
    // 12.9 or later give at least 12 - 10.
    QVERIFY(breakSeconds >= 2);
    QCOMPARE(record->spans.size(), 2);
    // One span for each of the two acquisitions. Line numbers count from 1, so a 0 would mean that
    // no line was noted.
    for (const runrecord::Span &span : record->spans) {
        QVERIFY(span.firstLogLine > 0 && span.lastLogLine >= span.firstLogLine);
        QVERIFY(span.firstJournalLine > 0 && span.lastJournalLine >= span.firstJournalLine);
        // In the order of the spans, which gives the later tests the killed log at 0 and the
        // resumed one at 1.
        m_logs << QDir(folder).filePath("data/" + span.log);
    }
    QVERIFY(record->spans[0].log != record->spans[1].log);
    // The dwell, segment 2, ran across the break.
    QCOMPARE(record->segments.size(), 3);
    // Still a single entry in spite of the kill: three segments in all, with the dwell starting at
    // the ramp's target.
    const runrecord::SegmentRecord dwell = record->segments[1];
    QCOMPARE(dwell.index, 1);
    QCOMPARE(dwell.startValue, 26.0);
    QVERIFY(dwell.start < record->breaks.first().stopped
            && dwell.end > record->breaks.first().resumed);

    // The dwell's time within the band, from the logs: each reading counts
    // up to the next one of the same log, within the dwell.
    qint64 inBandMs = 0;
    QList<Logged> all;
    for (const QString &log : m_logs) {
        const QList<Logged> readings = readingsOf(log);
        all += readings;
        for (qsizetype i = 0; i + 1 < readings.size(); ++i) {
            // Written as a negation so that a NaN is left out too: its comparison with 2.0 is
            // false.
            if (!(std::abs(readings[i].pv - 26.0) <= 2.0))
                continue;
            // Cut to the dwell: with readings at 09 and 11 and a dwell starting at 10, only 1000
            // ms are added. The last reading of each log has no successor and adds nothing, so the
            // break is not counted.
            const QDateTime from = std::max(readings[i].when, dwell.start);
            const QDateTime to = std::min(readings[i + 1].when, dwell.end);
            if (from < to)
                inBandMs += from.msecsTo(to);
        }
    }
    // From start to end, the break included, which is why the time in the band can be shorter.
    const qint64 dwellSeconds = dwell.start.secsTo(dwell.end);
    QVERIFY(inBandMs > 0 && inBandMs / 1000 <= dwellSeconds);

    const Tool text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QCOMPARE(text.exitCode, 0);
    // Line ends and runs of spaces become single spaces, so cells side by side in a table can be
    // searched as one text, like « Four 3 F-03 ».
    const QString report = text.out.simplified();
    // The time in the band is cut to whole seconds, 6999 ms being 6 s, and the report has to round
    // the same way.
    for (const QString &expected :
         {QStringLiteral("Dossier de traitement thermique"),
          QStringLiteral("Programme « Recuit d'essai » — terminé"), QStringLiteral("Four 3 F-03"),
          QStringLiteral("Arbres 12 pièces"), QStringLiteral("L-42"), QStringLiteral("M. Dupont"),
          QStringLiteral("K classe 1"), QStringLiteral("31/01/2020"),
          record->start.toString("dd/MM/yyyy HH:mm:ss"),
          record->end.toString("dd/MM/yyyy HH:mm:ss"),
          QStringLiteral("%1 / %2 (± 2 °C)").arg(hms(inBandMs / 1000), hms(dwellSeconds)),
          QStringLiteral("Reprise après une interruption de %1 s").arg(breakSeconds),
          QStringLiteral("Interruptions 1"), QStringLiteral("Opérateur"),
          QStringLiteral("Vérificateur")})
        QVERIFY2(report.contains(expected),
                 qPrintable(expected + "\n----\n" + report.mid(report.indexOf("Palier de"), 300)));
    // The alarm's rise, at its journal's time.
    QStringList alarms;
    // The spans are in time order, so the first match is the first rise, even if the resumed
    // acquisition raises the alarm again.
    for (const runrecord::Span &span : record->spans)
        for (const QString &line :
             QString::fromUtf8(readBytes(QDir(folder).filePath("data/" + span.journal)))
                     .split('\n'))
            if (line.contains("\talarme\t") && line.contains("active"))
                alarms << line;
    QVERIFY(!alarms.isEmpty());
    // The journal writes its time in ISO form in the first field; the report shows it day first.
    const QDateTime alarmAt
            = QDateTime::fromString(alarms.first().section('\t', 0, 0), Qt::ISODate);
    QVERIFY2(report.contains(alarmAt.toString("dd/MM/yyyy HH:mm:ss")
                             + " Alarme « Température haute » active"),
             qPrintable(alarms.first()));
    // The readings the report counts are the logs' own, within the run.
    qsizetype within = 0;
    // Each comparison adds 0 or 1. Both ends are included, and so are readings without a valid
    // measure.
    for (const Logged &r : all)
        within += r.when >= record->start && r.when <= record->end;
    QVERIFY2(report.contains(QStringLiteral("Mesures %1").arg(within)), qPrintable(report));
    // The seals as the verification gives them.
    for (const QString &log : m_logs) {
        // The killed acquisition's log must be intact as well, and the report must show each log's
        // last seal in full.
        const seal::Verdict v = seal::verify(log);
        QVERIFY2(v.intact(), qPrintable(v.text));
        QVERIFY2(report.contains(QString::fromLatin1(v.lastSeal)), qPrintable(v.text));
    }

    // The first page: the curves drawn, the holds shaded.
    const QString png = QDir(m_folder.path()).filePath("page");
    // With -singlefile no page number is added to the name, so the image is page.png, as loaded
    // below.
    QCOMPARE(run(QStringLiteral("pdftoppm"),
                 {"-r", "50", "-png", "-f", "1", "-l", "1", "-singlefile", pdf, png})
                     .exitCode,
             0);
    const QImage page(png + ".png");
    QVERIFY(!page.isNull());
    // The bounds leave room for smoothed edges. A pixel of 255, 240, 180 counts as yellow, while
    // white does not, its blue being 255; a red one needs both other channels under 90.
    int red = 0, yellow = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
            yellow += c.red() > 230 && c.green() > 210 && c.blue() < 200 && c.blue() > 100;
        }
    QVERIFY2(red > 50, qPrintable(QString::number(red)));
    QVERIFY2(yellow > 50, qPrintable(QString::number(yellow)));
}

void TestLoggerRecord::verifierOnTheRunsLogs_data()
{
    QTest::addColumn<int>("log"); // 0: the killed acquisition's, 1: the resumed one's
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("the killed run's log") << 0 << "" << 0 << "intact";
    QTest::newRow("the resumed run's log") << 1 << "" << 0 << "intact (";
    QTest::newRow("a digit changed") << 1 << "digit" << 1 << "ligne 12 modifiée";
    QTest::newRow("a line removed") << 1 << "remove" << 1 << "ligne 12 supprimée";
    QTest::newRow("a line inserted") << 1 << "insert" << 1 << "ligne 12 insérée";
    QTest::newRow("a torn last line") << 1 << "torn" << 0 << "la ligne";
    QTest::newRow("no seal") << 1 << "noseal" << 1 << "non scellé";
}

// Rows with an edit work on a copy, so the logs and their seals stay untouched for the other rows
// and for the next test.
void TestLoggerRecord::verifierOnTheRunsLogs()
{
    QFETCH(int, log);
    QFETCH(QString, edit);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QVERIFY2(m_logs.size() == 2, "the run's test must pass first");

    QString file = m_logs[log];
    if (!edit.isEmpty()) {
        // Each of these rows uses the same name, so both the copy and its seal have to be set
        // again every time.
        file = QDir(m_folder.path()).filePath("copie.txt");
        const QByteArray bytes = readBytes(m_logs[log]);
        QByteArray edited;
        if (edit == "digit")
            edited = withLines(bytes, [](QList<QByteArray> &l) {
                QByteArray &line = l[11];
                // The second tab from the end: the character after it opens the last field but
                // one. It becomes 7, or 8 if it was 7, so it always changes and the line keeps its
                // length: 42 turns into 72.
                const qsizetype tab = line.lastIndexOf('\t', line.lastIndexOf('\t') - 1);
                line[tab + 1] = line[tab + 1] == '7' ? '8' : '7';
            });
        else if (edit == "remove")
            edited = withLines(bytes, [](QList<QByteArray> &l) { l.removeAt(11); });
        else if (edit == "insert")
            edited = withLines(bytes, [](QList<QByteArray> &l) {
                QByteArray line = l[11];
                line.replace('\t', "\t1");
                l.insert(11, line);
            });
        else if (edit == "torn")
            // What a kill in the middle of writing the next line leaves.
            edited = bytes + bytes.split('\n').at(11).left(12);
        else
            edited = bytes;
        writeBytes(file, edited);
        // The seal is the one of the unedited log, so it speaks for the old content. Without a
        // seal, the one an earlier row left under this name must go, or the copy would be checked
        // against it.
        if (edit != "noseal")
            writeBytes(seal::pathFor(file), readBytes(seal::pathFor(m_logs[log])));
        else
            QFile::remove(seal::pathFor(file));
    }
    const Tool verdict = run(toolPath, {"--verifier", file});
    QCOMPARE(verdict.exitCode, exitCode);
    // Both outputs are searched, so a row need not say on which one its message comes.
    const QString said = verdict.out + verdict.err;
    QVERIFY2(said.contains(says), qPrintable(said));
    if (edit == "torn")
        QVERIFY2(said.contains("est incomplète") && said.contains("intact jusqu'à la ligne"),
                 qPrintable(said));
}

// Makes the report again from the same run folder with the seals moved aside, into a file of its
// own so that the run's report is not replaced.
void TestLoggerRecord::reportOfAnUnsealedLogSaysSo()
{
    QVERIFY2(!m_runFolder.isEmpty(), "the run's test must pass first");
    // A log written before the seal existed: its .sceau is not there.
    for (const QString &log : m_logs)
        QVERIFY(QFile::rename(seal::pathFor(log), seal::pathFor(log) + ".ailleurs"));
    const QString pdf = QDir(m_folder.path()).filePath("non-scelle.pdf");
    const Tool made = run(toolPath, {m_runFolder, "-o", pdf});
    // Put back before anything is checked, and without QVERIFY: a check that failed earlier would
    // return and leave the logs without their seals.
    for (const QString &log : m_logs)
        QFile::rename(seal::pathFor(log) + ".ailleurs", seal::pathFor(log));
    QCOMPARE(made.exitCode, 0);
    const QString text = run(QStringLiteral("pdftotext"), {pdf, "-"}).out.simplified();
    QVERIFY2(text.contains("non scellé"), qPrintable(text));
    QVERIFY(text.contains("Enregistrement non scellé"));
}

// QImage and QColor work without a GUI application, so the page can be examined under a
// QCoreApplication, with no display.
QTEST_GUILESS_MAIN(TestLoggerRecord)
#include "tst_logger_record.moc"
