// The report's figures from a run folder written by hand: the time within
// the holdback band of a dwell (band edges, readings outside, a break that
// is not counted), the holds, the ramp's rate, the events kept and left out,
// and the seals' verdicts.
#include "acquisition/datafiles.h"
#include "acquisition/journal.h"
#include "record/reportmodel.h"
#include "record/runrecord.h"
#include "record/seal.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// A fixed start makes the times in the log and the folder names predictable; eventsAndSeals()
// searches the log for a time 10 s after it.
const QDateTime t0(QDate(2026, 12, 31), QTime(10, 0));

// A dwell at 100 °C, band ± 2, from t0 for `length` s; a reading every 10 s
// with the values given, in one log (or two, cut at `breakAfter` readings,
// the second 60 s later).
struct Case
{
    // A NaN stands for a reading without a value and is logged as "Error".
    QList<double> pv;
    // -1 never equals a reading's index, so the run stays in one log.
    int breakAfter = -1;
};

// Writes the program, the logs, their journals and, if asked, their seals, then the run record
// that refers to them. Paths are relative, so the test must already be in its temporary directory.
void writeRun(const Case &c, bool sealIt)
{
    // Starts from nothing, since one test calls this twice and the files are appended to.
    QDir(QStringLiteral("data")).removeRecursively();
    const QString program = R"({"format": 1, "nom": "P", "maintien": {"ecart": 2, "sens": "bande"},
        "segments": [{"type": "palier", "duree": "01:00:00"}]})";
    writeBytes("data/runs/r/programme.json", program.toUtf8());
    runrecord::RunRecord r;
    r.program = QStringLiteral("P");
    r.start = t0;
    r.result = runrecord::resultEnded;
    QStringList logs{QStringLiteral("a.txt")};
    // One list of data lines for each entry of logs, in the same order; it starts with one for
    // a.txt.
    QList<QStringList> lines{{}};
    QDateTime when = t0;
    for (qsizetype i = 0; i < c.pv.size(); ++i) {
        if (i == c.breakAfter) {
            // when is already 10 s past the last reading, so the break runs from that reading to
            // the first one of the next log. With two readings before it, at 0 and 10 s, the break
            // is 10 to 70 s and the next readings come at 70 and 80 s.
            r.breaks.append({when.addSecs(-10), when.addSecs(50)});
            when = when.addSecs(50);
            logs << QStringLiteral("b.txt");
            lines.append(QStringList());
        }
        const QString v = std::isnan(c.pv[i]) ? QStringLiteral("Error") : QString::number(c.pv[i]);
        lines.last() << datafiles::dataLine(when, 0, {v, "100", "100", "0", "0", "Automatique"});
        when = when.addSecs(10);
    }
    // Takes back the step added after the last reading, so the run ends on that reading; with a
    // single reading it ends where it starts.
    r.end = when.addSecs(-10);
    r.segments = {{0, t0, r.end, 100.0}};
    for (qsizetype i = 0; i < logs.size(); ++i) {
        // The same list goes to the log and to the seal, so the chain covers the heading block and
        // the blank lines as well as the readings.
        QStringList file{datafiles::startLine(t0)};
        for (int k = 0; k < 6; ++k)
            file << datafiles::startBlockLine(k, "100");
        file << QString() << QString() << datafiles::headingsLine();
        file += lines[i];
        const QString log = "data/" + logs[i];
        QVERIFY(datafiles::appendLines(log, file));
        const QString journal = journal::pathFor(log);
        QVERIFY(journal::append(journal, {t0, 0, "alarme", "Alarme « Température haute » active"}));
        QVERIFY(journal::append(journal, {t0, 1, "consigne", "Consigne 100 : écrite"}));
        QVERIFY(journal::append(journal,
                                {t0, 2, "consigne", "Consigne 90 : refusée par le régulateur"}));
        if (sealIt) {
            seal::Writer w;
            QVERIFY(w.append(log, file));
            QStringList j;
            // The journal was written from events, not lines, so it is read back and each event
            // formatted again to obtain the lines to seal.
            for (const journal::Event &e : journal::parse(readBytes(journal)))
                j << journal::line(e);
            QVERIFY(w.append(journal, j));
        }
        // The record names the log and the journal by file name alone, without the data folder.
        r.spans.append({logs[i], 1, 0, QFileInfo(journal).fileName(), 1, 0});
    }
    QString error;
    QVERIFY2(runrecord::save(r, "data/runs/r", &error), qPrintable(error));
}

} // namespace

// Builds reports from a run folder that writeRun() lays down, and checks the figures, the events
// and the seals' verdicts; two further tests cover the run folder's name and the JSON form of the
// record. The tests share nothing but the current directory: init() and cleanup() enter and leave
// a temporary one around each test and each data row, so no row sees another's files.
class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dir.enter(); }
    void cleanup() { m_dir.leave(); }
    void timeWithinTheBand_data();
    void timeWithinTheBand();
    void eventsAndSeals();
    void folderNameStaysInside_data();
    void folderNameStaysInside();
    void recordRoundTrip();

private:
    TemporaryCurrentDir m_dir;
};

// Four readings 10 s apart span 30 s. The time between two readings is credited according to the
// first of them, as the rows below bear out.
void TestReport::timeWithinTheBand_data()
{
    QTest::addColumn<QList<double>>("pv");
    QTest::addColumn<int>("breakAfter");
    QTest::addColumn<double>("inBand");
    QTest::addColumn<double>("length");

    const double nan = qQNaN();
    QTest::newRow("always within") << QList<double>{100, 101, 99, 100} << -1 << 30.0 << 30.0;
    // Within means no more than the band's width away.
    QTest::newRow("on both edges") << QList<double>{98, 102, 100, 100} << -1 << 30.0 << 30.0;
    // The readings at 0 and 10 s are outside, so only the stretch from 20 to 30 s counts.
    QTest::newRow("just outside") << QList<double>{97.99, 102.01, 100, 100} << -1 << 10.0 << 30.0;
    // Only the 10 s following the missing value are lost. Requiring both ends of a stretch to be
    // within would give 10 s here instead of 20.
    QTest::newRow("a reading without a value")
            << QList<double>{100, nan, 100, 100} << -1 << 20.0 << 30.0;
    // The time between the two logs is a break: not in the band, but in the length.
    QTest::newRow("a break in the middle")
            << QList<double>{100, 100, 100, 100} << 2 << 20.0 << 80.0;
    // A single reading has no stretch after it, so both times are zero.
    QTest::newRow("one reading: no time") << QList<double>{100} << -1 << 0.0 << 0.0;
}

void TestReport::timeWithinTheBand()
{
    QFETCH(QList<double>, pv);
    QFETCH(int, breakAfter);
    QFETCH(double, inBand);
    QFETCH(double, length);

    writeRun({pv, breakAfter}, true);
    QString error;
    const std::optional<report::Report> r = report::build("data/runs/r", &error);
    QVERIFY2(r, qPrintable(error));
    // A report can be built and still list problems; this run must give none.
    QVERIFY2(r->problems.isEmpty(), qPrintable(r->problems.join('\n')));
    QCOMPARE(r->segments.size(), 1);
    const report::SegmentRow &dwell = r->segments.first();
    QVERIFY(dwell.hasBand);
    QCOMPARE(dwell.band, QStringLiteral("± 2 °C"));
    QCOMPARE(dwell.inBand, inBand);
    QCOMPARE(dwell.length, length);
    // Readings without a value count as readings too, and are counted once more as gaps.
    QCOMPARE(r->statistics.readings, pv.size());
    QCOMPARE(r->statistics.gapRows,
             int(std::count_if(pv.begin(), pv.end(), [](double v) { return std::isnan(v); })));
}

// Takes one report through three states: sealed and untouched, altered after sealing, and never
// sealed.
void TestReport::eventsAndSeals()
{
    writeRun({{100, 100, 100}}, true);
    QString error;
    std::optional<report::Report> r = report::build("data/runs/r", &error);
    QVERIFY2(r, qPrintable(error));
    QCOMPARE(r->alarms.size(), 1);
    QCOMPARE(r->alarms.first().when, t0);
    // The program's own writes are counted, not listed; a refused one is.
    QCOMPARE(r->statistics.setpointWrites, 2);
    QCOMPARE(r->events.size(), 1);
    QVERIFY(r->events.first().text.contains("refusée"));
    QVERIFY(r->sealed());

    // One digit changed in the log: the report says which line.
    QByteArray log = readBytes("data/a.txt");
    // The time is part of the text searched for, so only the second reading changes, from 100 to
    // 109.
    log.replace("10:00:10\t0\t100", "10:00:10\t0\t109");
    writeBytes("data/a.txt", log);
    r = report::build("data/runs/r", &error);
    QVERIFY(!r->sealed());
    QCOMPARE(int(r->seals.first().verdict.status), int(seal::Verdict::Status::Changed));
    // A broken seal does not stop the report: the figures still come from the log as it now
    // stands.
    QCOMPARE(r->segments.first().maximum, 109.0);

    // Written before the seal existed.
    writeRun({{100, 100}}, false);
    // The false passed above only keeps writeRun() from using its own seal writer. Both seal files
    // are removed as well, so that none can be left whatever wrote it.
    QFile::remove("data/a.txt.sceau");
    QFile::remove("data/a_journal.txt.sceau");
    r = report::build("data/runs/r", &error);
    QCOMPARE(int(r->seals.first().verdict.status), int(seal::Verdict::Status::NotSealed));
}

// The rows fix the rules: the start time comes first, accents are dropped, each run of other
// characters becomes one underscore with none left at either end, a name with nothing usable
// becomes "programme", and the program's part stops at 60 characters.
void TestReport::folderNameStaysInside_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "Recuit 500"
                           << "2026-12-31_10-00-00_Recuit_500";
    QTest::newRow("accents dropped") << "Trempe à l'huile, étape 2"
                                     << "2026-12-31_10-00-00_Trempe_a_l_huile_etape_2";
    // The dots and slashes vanish, so the name cannot climb out of the runs folder.
    QTest::newRow("a path in the name") << "../../etc/passwd"
                                        << "2026-12-31_10-00-00_etc_passwd";
    QTest::newRow("Windows' reserved characters") << "a:b*c?\\d|e<f>g\"h"
                                                  << "2026-12-31_10-00-00_a_b_c_d_e_f_g_h";
    QTest::newRow("nothing usable") << "///"
                                    << "2026-12-31_10-00-00_programme";
    QTest::newRow("empty") << ""
                           << "2026-12-31_10-00-00_programme";
    QTest::newRow("very long") << QString(300, QLatin1Char('x'))
                               << "2026-12-31_10-00-00_" + QString(60, QLatin1Char('x'));
}

void TestReport::folderNameStaysInside()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    QCOMPARE(runrecord::folderNameFor(t0, program), name);
}

// Gives the record values that differ from the defaults, so that a field lost on the way to JSON
// and back shows up in the comparison.
void TestReport::recordRoundTrip()
{
    runrecord::RunRecord r;
    r.program = QStringLiteral("Recuit « 500 »");
    r.programSource = QStringLiteral("config/programmes/recuit.json");
    r.start = t0;
    r.end = t0.addSecs(7200);
    r.result = runrecord::resultAbandoned;
    r.identification.name = QStringLiteral("Four 3");
    r.identification.calibrationDue = QDate(2027, 1, 31);
    r.load = {QStringLiteral("Arbres"), QStringLiteral("L-1"), QStringLiteral("Ana")};
    r.notRead = {QStringLiteral("config_four.ini, ligne 2 : …")};
    // The second segment has no end, as when a run stops inside it; the null time must come back
    // null.
    r.segments = {{0, t0, t0.addSecs(600), 20.0}, {1, t0.addSecs(600), {}, 500.0}};
    r.held = {{t0.addSecs(60), t0.addSecs(90)}};
    r.breaks = {{t0.addSecs(1000), t0.addSecs(1300)}};
    r.spans = {{"a.txt", 12, 300, "a_journal.txt", 2, 40}, {"b.txt", 12, 0, "b_journal.txt", 1, 0}};
    QString error;
    const std::optional<runrecord::RunRecord> back
            = runrecord::fromJson(runrecord::toJson(r), &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(*back, r);
    // Another format number is refused even though the text is valid JSON.
    QVERIFY(!runrecord::fromJson("{\"format\": 2}", &error));
    QVERIFY(!runrecord::fromJson("pas du JSON", &error));
    // Looks at the message of the call just above, which replaced the earlier one.
    QVERIFY(error.startsWith(QStringLiteral("run.json n'est pas un objet JSON")));
}

QTEST_GUILESS_MAIN(TestReport)
#include "tst_core_report.moc"
