// Reading back the acquisition logs that datafiles writes.
#include "acquisition/datafiles.h"
#include "acquisition/logreader.h"
#include "support/scratchfiles.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <time.h>

namespace {

using Readings = QList<Reading>;

// Reading is filled by position, so the arguments must keep the order of its members. Swapping two
// values of the same type would still compile.
Reading reading(Value pv, Value wsp, Value tsp, Value top, Value wop, ModeValue mode)
{
    return Reading{pv, wsp, tsp, top, wop, mode};
}

// The same number goes into both setpoints, and one number into both outputs, so these readings
// cannot reveal a swap inside a pair. The second reading of gaps and the non-finite test can.
Reading automatic(double pv, double sp, double op)
{
    return reading(Value::valid(pv), Value::valid(sp), Value::valid(sp), Value::valid(op),
                   Value::valid(op), ModeValue::valid(OperatingMode::Automatic));
}

// Ten seconds before midnight, so the date changes inside a run: the reading at index 2 is stamped
// 13/03/2024 00:00:00.
const QDateTime t0(QDate(2024, 3, 12), QTime(23, 59, 50));

// Runs start an hour apart and readings come every five seconds. cycleTime(1, 2) is 3610 s after
// t0, that is 01:00:00 on 13 March.
QDateTime cycleTime(int run, int index)
{
    return t0.addSecs(run * 3600 + index * 5);
}

// The lines one start and its cycles write, as the acquisition writes them.
QStringList runLines(int run, const Readings &readings)
{
    // The head is ten lines: the start at index 0, the block at 1 to 6, two empty lines, then the
    // headings at 9. Data begins at index 10. Several tests cut or alter lines by these indexes,
    // so a change of layout here must be carried over to them.
    const QDateTime start = cycleTime(run, 0);
    QStringList lines{datafiles::startLine(start)};
    // value(0) returns a default Reading when the list is empty, where first() would assert. This
    // lets a test pass {} to get the head alone.
    const datafiles::ValueTexts first = textsOf(readings.value(0));
    for (int i = 0; i < 6; ++i)
        lines << datafiles::startBlockLine(i, first[size_t(i)]);
    lines << QString() << QString() << datafiles::headingsLine();
    for (int i = 0; i < readings.size(); ++i)
        lines << datafiles::dataLine(cycleTime(run, i), i * 5, textsOf(readings[i]));
    return lines;
}

// The last line gets its line break too, so a test that needs a file ending in mid-line has to
// remove it.
QByteArray encoded(const QStringList &lines, QStringConverter::Encoding encoding)
{
    QStringEncoder encode(encoding);
    return encode(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

// The four readings cover negative numbers, zero and a very small setpoint. Their count also
// matters: with the ten head lines they make the 14 lines that badByteCostsItsLineOnly relies on.
const Readings plain{automatic(25.3, 80, 40), automatic(26.125, 80, 41.5),
                     automatic(-12.5, 1234.56, 100), automatic(0, 1e-05, -100)};
// The second reading mixes good and failed values in one line, so a failure must stay with its own
// field. The third has no value at all, and a good one follows to show that reading goes on.
const Readings gaps{
        automatic(25.3, 80, 40),
        reading(Value::error(), Value::valid(80), Value::error(), Value::valid(40), Value::error(),
                ModeValue::error()),
        reading(Value::noPort(), Value::noPort(), Value::noPort(), Value::noPort(), Value::noPort(),
                ModeValue::noPort()),
        automatic(27, 80, 42),
};
const Readings manual{
        reading(Value::valid(30), Value::valid(50), Value::valid(50), Value::valid(12.5),
                Value::valid(12.5), ModeValue::valid(OperatingMode::Manual)),
        automatic(31, 50, 12),
};

} // namespace

Q_DECLARE_METATYPE(Readings)
Q_DECLARE_METATYPE(QList<Readings>)

class TestLogReader : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls init before and cleanup after each data row, even a failed one. The tests use
    // bare relative names, and roundTrip appends to its file, so a file left by one row could add
    // its runs to the next.
    void init() { m_dir.enter(); }
    void cleanup() { m_dir.leave(); }

    void roundTrip_data();
    void roundTrip();
    void tornLine_data();
    void tornLine();
    void notALog_data();
    void notALog();
    void encodings_data();
    void encodings();
    void missingFile();
    void acrossDaylightSaving();
    void clocksGoingBackTakeTheElapsedColumn();
    void nonFiniteValueIsAGapOfItsOwn();
    void quotesAreCut_data();
    void quotesAreCut();
    void badByteCostsItsLineOnly_data();
    void badByteCostsItsLineOnly();
    void progressAndCancel();
    void eachLineMeansWhatItsTextSays_data();
    void eachLineMeansWhatItsTextSays();
    void logBeingWritten();

private:
    TemporaryCurrentDir m_dir;
};

void TestLogReader::roundTrip_data()
{
    QTest::addColumn<QList<Readings>>("runs");
    QTest::addColumn<QString>("lineEnd");

    QTest::newRow("values") << QList<Readings>{plain} << "\n";
    QTest::newRow("Error and -1") << QList<Readings>{gaps} << "\n";
    QTest::newRow("manual mode") << QList<Readings>{manual} << "\n";
    QTest::newRow("start reading only") << QList<Readings>{{plain.first()}} << "\n";
    QTest::newRow("two starts in one file") << QList<Readings>{plain, gaps} << "\n";
    QTest::newRow("three starts") << QList<Readings>{manual, plain, gaps} << "\n";
    QTest::newRow("CR LF") << QList<Readings>{plain, manual} << "\r\n";
}

// Files written through datafiles, as the acquisition writes them, read
// back to the same values.
void TestLogReader::roundTrip()
{
    QFETCH(QList<Readings>, runs);
    QFETCH(QString, lineEnd);

    // The name depends on t0 only, so the loop appends each run to the same file, as several
    // starts in one log do.
    const QString path = datafiles::logFileNameFor(t0);
    for (int r = 0; r < runs.size(); ++r) {
        QStringList lines = runLines(r, runs[r]);
        // The joined text is handed over as a single line, so \r\n stands between the lines of a
        // run while its end is left to appendLines.
        if (lineEnd != QLatin1String("\n")) {
            // What a text-mode file on Windows holds.
            lines = {lines.join(lineEnd)};
        }
        QVERIFY(datafiles::appendLines(path, lines));
    }

    logreader::Log log;
    QString error;
    QVERIFY2(logreader::readLog(path, &log, &error), qPrintable(error));
    QCOMPARE(log.skippedLines, 0);
    QCOMPARE(log.runs.size(), runs.size());
    for (int r = 0; r < runs.size(); ++r) {
        const logreader::Run &run = log.runs[r];
        // Each start must open a run of its own. The elapsed seconds below begin again at 0 in
        // each, while the stamps move on by an hour.
        QCOMPARE(run.start, cycleTime(r, 0));
        QCOMPARE(run.startTexts, textsOf(runs[r].first()));
        QCOMPARE(run.readings.size(), runs[r].size());
        for (int i = 0; i < runs[r].size(); ++i) {
            QCOMPARE(run.readings[i].when, cycleTime(r, i));
            QCOMPARE(run.readings[i].elapsedSeconds, qint64(i * 5));
            QCOMPARE(run.readings[i].reading, runs[r][i]);
        }
    }
}

// The last line ends in a tab and the eleven letters of Automatique. Cutting 4 leaves Automat, and
// cutting 12 takes the whole mode and its tab. Cutting 14 also turns the output -100 into -1,
// which still looks like a value, so the missing field has to give the line away.
void TestLogReader::tornLine_data()
{
    QTest::addColumn<int>("cut"); // characters removed from the end of the last line
    QTest::addColumn<bool>("restarted"); // a second start appended after the torn line

    QTest::newRow("in the mode") << 4 << false;
    QTest::newRow("after a tab") << 12 << false;
    QTest::newRow("in a value") << 14 << false;
    QTest::newRow("in the stamp") << 45 << false;
    QTest::newRow("start glued to the torn line") << 4 << true;
}

// A crash leaves the last line short; a start within the same second then
// appends its block right after it, without a line break between.
void TestLogReader::tornLine()
{
    QFETCH(int, cut);
    QFETCH(bool, restarted);

    // join puts no line break after the last line, so chop works directly on the end of the last
    // reading.
    QString text = runLines(0, plain).join(QLatin1Char('\n'));
    text.chop(cut);
    if (restarted)
        text += runLines(1, manual).join(QLatin1Char('\n')) + QLatin1Char('\n');
    // encoded adds one line break, and chopped(1) takes it off again. The file then ends in the
    // torn line itself or, after a restart, in the break that text already carries.
    writeBytes(QStringLiteral("torn.txt"), encoded({text}, QStringConverter::Utf8).chopped(1));

    logreader::Log log;
    QString error;
    QVERIFY2(logreader::readLog(QStringLiteral("torn.txt"), &log, &error), qPrintable(error));
    // The torn reading counts as one skipped line in both cases. When a start is glued to it, that
    // start must still be found in the middle of the line, or the second run would be lost.
    QCOMPARE(log.skippedLines, 1);
    QCOMPARE(log.runs.size(), restarted ? 2 : 1);
    QCOMPARE(log.runs[0].readings.size(), plain.size() - 1);
    QCOMPARE(log.runs[0].readings.last().reading, plain[plain.size() - 2]);
    if (restarted)
        QCOMPARE(log.runs[1].readings.size(), manual.size());

    // Told as they are read, the same starts and readings in the same order.
    QList<logreader::Run> told;
    // The first callback opens a run and the second adds to the run opened last, so the reader
    // must announce a start before its readings.
    const logreader::Sink sink{[&told](const QDateTime &start) {
                                   told.append({start, {}, {}});
                               },
                               [&told](const logreader::LoggedReading &r) {
                                   // QVERIFY returns from the lambda, not from the test. It still
                                   // keeps last() from being called on an empty list.
                                   QVERIFY(!told.isEmpty());
                                   told.last().readings.append(r);
                               }};
    logreader::Log starts;
    QVERIFY2(logreader::readLog(QStringLiteral("torn.txt"), sink, &starts, &error),
             qPrintable(error));
    // With a sink the log still holds the runs, their start texts and the skipped count, but the
    // readings go to the sink alone, hence a reading count of 0.
    QCOMPARE(starts.skippedLines, log.skippedLines);
    QCOMPARE(starts.runs.size(), log.runs.size());
    QCOMPARE(starts.readingCount(), 0);
    QCOMPARE(told.size(), log.runs.size());
    for (qsizetype k = 0; k < told.size(); ++k) {
        QCOMPARE(told[k].start, log.runs[k].start);
        QCOMPARE(starts.runs[k].startTexts, log.runs[k].startTexts);
        QCOMPARE(told[k].readings.size(), log.runs[k].readings.size());
        for (qsizetype j = 0; j < told[k].readings.size(); ++j) {
            QCOMPARE(told[k].readings[j].when, log.runs[k].readings[j].when);
            QCOMPARE(told[k].readings[j].elapsedSeconds, log.runs[k].readings[j].elapsedSeconds);
            QCOMPARE(told[k].readings[j].reading, log.runs[k].readings[j].reading);
        }
    }
}

void TestLogReader::notALog_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QStringList good = runLines(0, plain);
    QStringList noHeadings = good;
    noHeadings.removeAt(9);
    QStringList wrongLabel = good;
    wrongLabel[3] = QStringLiteral("Consigne : 80");
    QStringList badStart = good;
    // The prefix stays, so the line is still recognised as a start and it is the date that fails.
    badStart[0] = datafiles::startLinePrefix + QStringLiteral("hier");
    // Stops after four of the six block lines, so the file ends before the headings.
    QStringList blockOnly = good.mid(0, 5);
    const QString vide = QStringLiteral("vide");
    const QString pasUn = QStringLiteral("n'est pas un enregistrement d'acquisition");

    QTest::newRow("empty file") << QByteArray() << vide;
    // Lines holding nothing but blanks count as empty, so the message is the one for an empty
    // file.
    QTest::newRow("blank lines") << QByteArray("\n\r\n  \n") << vide;
    QTest::newRow("text file") << QByteArray("Bonjour\nà tous\n") << pasUn + " : ligne 1";
    QTest::newRow("snapshot") << encoded({datafiles::snapshotText(t0, textsOf(plain[0]))},
                                         QStringConverter::Utf8)
                              << pasUn;
    // The length is given because the bytes contain zeros: without it the array would end at the
    // first \0, after eight bytes.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << pasUn;
    QTest::newRow("no headings") << encoded(noHeadings, QStringConverter::Utf8)
                                 << pasUn + " : ligne 10";
    QTest::newRow("wrong label") << encoded(wrongLabel, QStringConverter::Utf8)
                                 << pasUn + " : ligne 4";
    QTest::newRow("bad start date") << encoded(badStart, QStringConverter::Utf8) << pasUn;
    QTest::newRow("start block only") << encoded(blockOnly, QStringConverter::Utf8) << pasUn;
}

void TestLogReader::notALog()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    writeBytes(QStringLiteral("file.txt"), bytes);
    logreader::Log log;
    // The log is filled beforehand to show that a failed read leaves it alone: the run and the
    // count of 7 must both survive.
    log.runs.append(logreader::Run{t0, {}, {}});
    log.skippedLines = 7;
    QString error;
    QVERIFY(!logreader::readLog(QStringLiteral("file.txt"), &log, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(log.runs.size(), 1);
    QCOMPARE(log.runs[0].start, t0);
    QCOMPARE(log.skippedLines, 7);
}

void TestLogReader::encodings_data()
{
    // The encoding travels as an int, which needs no metatype of its own, and is cast back in the
    // test.
    QTest::addColumn<int>("encoding");
    QTest::newRow("Latin-1") << int(QStringConverter::Latin1);
    QTest::newRow("UTF-8") << int(QStringConverter::Utf8);
    // Depends on the machine: under a UTF-8 locale this repeats the row above.
    QTest::newRow("locale") << int(QStringConverter::System);
}

// "é" and "°" in the labels and headings are one byte or two depending on
// the machine that wrote the file.
void TestLogReader::encodings()
{
    QFETCH(int, encoding);
    const auto e = QStringConverter::Encoding(encoding);
    const QByteArray bytes = encoded(runLines(0, gaps) + runLines(1, plain), e);
    // Guards the test itself: \xe9 is "é" in Latin-1. Without an accented byte in the text, this
    // row would prove nothing about encodings.
    if (e == QStringConverter::Latin1)
        QVERIFY(bytes.contains("\xe9"));

    logreader::Log log;
    QString error;
    QVERIFY2(logreader::parseLog(bytes, &log, &error), qPrintable(error));
    QCOMPARE(log.runs.size(), 2);
    QCOMPARE(log.runs[0].readings.size(), gaps.size());
    QCOMPARE(log.runs[0].readings[1].reading, gaps[1]);
    QCOMPARE(log.runs[1].readings.size(), plain.size());
}

void TestLogReader::missingFile()
{
    logreader::Log log;
    QString error;
    // The folder is missing as well, yet the message must name the file alone, without its path.
    QVERIFY(!logreader::readLog(QStringLiteral("data/absent.txt"), &log, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Impossible d'ouvrir le fichier « absent.txt »")),
             qPrintable(error));
}

// Stamps are local wall-clock times; the instants must stay five seconds
// apart when the clocks go forward, and match Qt's own conversion.
void TestLogReader::acrossDaylightSaving()
{
    const QByteArray previous = qgetenv("TZ");
    // tzset makes the C library take up the new TZ. Both calls must come before the local times
    // below are built, or these would follow the machine's own zone.
    qputenv("TZ", "Europe/Paris");
    tzset();
    // A failed check returns at once, so TZ is put back by a guard that runs on every way out of
    // the function.
    const auto restore = qScopeGuard([&previous] {
        qputenv("TZ", previous);
        tzset();
    });
    // In Paris the clocks jump from 02:00 to 03:00 that night. The start is 15 s before, so the
    // reading at index 3 is the first one stamped 03:00:00.
    const QDateTime start(QDate(2024, 3, 31), QTime(1, 59, 45));
    QStringList lines = runLines(0, {plain.first()});
    // Keeps the ten head lines and drops the reading, which is stamped from t0. The start line is
    // replaced next, so that it agrees with the new readings.
    lines = lines.mid(0, 10);
    lines[0] = datafiles::startLine(start);
    for (int i = 0; i < 8; ++i)
        lines << datafiles::dataLine(start.addSecs(i * 5), i * 5, textsOf(plain.first()));

    logreader::Log log;
    QString error;
    QVERIFY2(logreader::parseLog(encoded(lines, QStringConverter::Utf8), &log, &error),
             qPrintable(error));
    const QList<logreader::LoggedReading> &readings = log.runs.first().readings;
    QCOMPARE(readings.size(), 8);
    QCOMPARE(readings[3].when.toLocalTime().toString(datafiles::lineStampPattern),
             QStringLiteral("31/03/2024 03:00:00"));
    // Seconds since the epoch do not depend on the zone, so an hour wrongly added or lost at the
    // jump would show here.
    for (int i = 0; i < readings.size(); ++i)
        QCOMPARE(readings[i].when.toSecsSinceEpoch(), start.toSecsSinceEpoch() + i * 5);
}

// The hour from 02:00 to 03:00 is read twice when summer time ends; the
// elapsed seconds tell the two apart, so time never runs backwards.
void TestLogReader::clocksGoingBackTakeTheElapsedColumn()
{
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", "Europe/Paris");
    tzset();
    const auto restore = qScopeGuard([&previous] {
        qputenv("TZ", previous);
        tzset();
    });
    // In Paris the clocks go back from 03:00 to 02:00 that night, so stamps from 02:00:00 on
    // appear twice.
    const QDateTime start(QDate(2024, 10, 27), QTime(1, 58, 0));
    QStringList lines = runLines(0, {plain.first()}).mid(0, 10);
    lines[0] = datafiles::startLine(start);
    constexpr int count = 2 * 3600 / 5; // two hours of wall time, three of real time
    for (int i = 0; i < count; ++i)
        lines << datafiles::dataLine(start.addSecs(i * 5), i * 5, textsOf(plain.first()));
    // Checks that the file reaches the second pass. The readings at 120 s and at 3720 s are both
    // stamped 02:00:00, and only the elapsed column separates them.
    QVERIFY(lines.contains(
            datafiles::dataLine(start.addSecs(3600 + 120), 3600 + 120, textsOf(plain.first()))));

    logreader::Log log;
    QString error;
    QVERIFY2(logreader::parseLog(encoded(lines, QStringConverter::Utf8), &log, &error),
             qPrintable(error));
    const QList<logreader::LoggedReading> &readings = log.runs.first().readings;
    QCOMPARE(readings.size(), count);
    // Wrong instants are counted and compared once, so a failure tells how many of the 1440
    // readings are off instead of stopping at the first.
    int disagreeing = 0;
    for (int i = 0; i < readings.size(); ++i)
        disagreeing += readings[i].when.toSecsSinceEpoch() != start.toSecsSinceEpoch() + i * 5;
    QCOMPARE(disagreeing, 0);
    QCOMPARE(readings.last().when, start.addSecs((count - 1) * 5));
}

// A sensor break reads NaN or an infinity: that value alone is a gap.
void TestLogReader::nonFiniteValueIsAGapOfItsOwn()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The valid values around the bad ones differ from them, so a gap that spread to its
    // neighbours would be noticed.
    const Readings broken{
            reading(Value::valid(nan), Value::valid(80), Value::valid(80), Value::valid(40),
                    Value::valid(40), ModeValue::valid(OperatingMode::Automatic)),
            reading(Value::valid(inf), Value::valid(-inf), Value::valid(80), Value::valid(nan),
                    Value::valid(40), ModeValue::valid(OperatingMode::Manual)),
    };
    const QStringList lines = runLines(0, broken);
    // Fixes the text the log holds for such values, so that the reader is tested on nan, inf and
    // -inf and not on some other marker.
    QVERIFY(lines.last().contains("\tinf\t-inf\t80\tnan\t40\t"));
    logreader::Log log;
    QString error;
    QVERIFY2(logreader::parseLog(encoded(lines, QStringConverter::Utf8), &log, &error),
             qPrintable(error));
    // A non-finite value must not cost its line: both readings are kept with their other values.
    QCOMPARE(log.skippedLines, 0);
    const QList<logreader::LoggedReading> &readings = log.runs.first().readings;
    QCOMPARE(readings.size(), 2);
    // NaN is not equal to itself, so the number is tested with isnan instead of being compared
    // with an expected Value.
    QVERIFY(std::isnan(readings[0].reading.processValue.number));
    QCOMPARE(readings[0].reading.workingSetpoint, Value::valid(80));
    QCOMPARE(readings[1].reading.processValue, Value::valid(inf));
    QCOMPARE(readings[1].reading.workingSetpoint, Value::valid(-inf));
    QVERIFY(std::isnan(readings[1].reading.targetOutput.number));
    QCOMPARE(readings[1].reading.workingOutput, Value::valid(40));
    QCOMPARE(readings[1].reading.mode, ModeValue::valid(OperatingMode::Manual));
}

void TestLogReader::quotesAreCut_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("begins");

    // 4 << 20 is 4194304 bytes, far more than a message could quote whole.
    const QByteArray huge(4 << 20, 'x');
    QStringList lines = runLines(0, plain);
    // The start prefix is kept, so the line is taken for a start and the quote begins at the
    // broken date, not at the head of the line.
    lines[0] = datafiles::startLinePrefix + "31/12/2026 - 1" + QString::fromLatin1(huge);
    QTest::newRow("unreadable start date, the rest a long line")
            << encoded(lines, QStringConverter::Utf8)
            << "date de départ illisible « 31/12/2026 - 1";
    // Without a single \n the whole file is one line. It begins with a good start, but everything
    // after the date belongs to the same line, so the date cannot be read.
    QTest::newRow("CR-only line ends")
            << encoded(runLines(0, plain), QStringConverter::Utf8).replace('\n', '\r') + huge
            << "date de départ illisible « ";
    QTest::newRow("a long first line") << huge << "« xxxxxxxx";
}

// However long the line, the message quotes 60 characters of it.
void TestLogReader::quotesAreCut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, begins);
    writeBytes(QStringLiteral("file.txt"), bytes);
    logreader::Log log;
    QString error;
    QVERIFY(!logreader::readLog(QStringLiteral("file.txt"), &log, &error));
    QVERIFY2(error.contains(begins), qPrintable(error));
    // The limit leaves room for the sentence around the 60 quoted characters, while a quote of the
    // full line would run to millions.
    QVERIFY2(error.size() < 250, qPrintable(QString::number(error.size())));
    QVERIFY2(error.contains(QStringLiteral("… »")), qPrintable(error));
}

void TestLogReader::badByteCostsItsLineOnly_data()
{
    QTest::addColumn<int>("line"); // the line given a stray byte, from 0
    QTest::addColumn<int>("skipped");

    QTest::newRow("in a data line's mode") << 11 << 1;
    QTest::newRow("in a start block value") << 2 << 0;
    QTest::newRow("in the last line") << 13 << 1;
}

// A UTF-8 log keeps its "é" and "°" everywhere else.
void TestLogReader::badByteCostsItsLineOnly()
{
    QFETCH(int, line);
    QFETCH(int, skipped);
    const QStringList lines = runLines(0, plain);
    // The line numbers in the rows hold only for this layout, so a change to runLines or plain
    // fails here first.
    QCOMPARE(lines.size(), 14);
    QByteArray bytes;
    // \xff cannot occur in UTF-8, so the chosen line fails to decode. If the whole file were then
    // read as Latin-1, each "é" would become two characters and the labels would no longer match.
    for (int i = 0; i < lines.size(); ++i)
        bytes += lines[i].toUtf8() + (i == line ? "\xff" : "") + "\n";
    logreader::Log log;
    QString error;
    QVERIFY2(logreader::parseLog(bytes, &log, &error), qPrintable(error));
    QCOMPARE(log.skippedLines, skipped);
    QCOMPARE(log.runs.first().readings.size(), plain.size() - skipped);
    QCOMPARE(log.runs.first().startTexts[0], QStringLiteral("25.3"));
}

void TestLogReader::progressAndCancel()
{
    // Enough readings for the reader to report its progress several times; with a short file the
    // second call that cancels might not come.
    Readings many;
    for (int i = 0; i < 50000; ++i)
        many << automatic(20 + i % 7, 80, 40);
    QVERIFY(datafiles::appendLines(QStringLiteral("big.txt"), runLines(0, many)));
    const qint64 size = QFileInfo(QStringLiteral("big.txt")).size();

    QList<qint64> told;
    logreader::Log log;
    QString error;
    // The return value tells the reader whether to go on, so this one lets it finish as long as
    // the total is known.
    const auto watch = [&told](qint64 done, qint64 total) {
        told << done;
        return total > 0;
    };
    QVERIFY2(logreader::readLog(QStringLiteral("big.txt"), &log, &error, watch), qPrintable(error));
    QCOMPARE(log.readingCount(), many.size());
    QVERIFY(told.size() >= 3);
    // The bytes done may repeat but not go back, and the last report must be the full size of the
    // file, so a progress display ends complete.
    QVERIFY(std::is_sorted(told.begin(), told.end()));
    QCOMPARE(told.last(), size);

    logreader::Log untouched;
    int calls = 0;
    // The first call returns true and the second false, so the reading is stopped once under way,
    // not before it begins.
    const auto cancelSecond = [&calls](qint64, qint64) { return ++calls < 2; };
    QVERIFY(!logreader::readLog(QStringLiteral("big.txt"), &untouched, &error, cancelSecond));
    QCOMPARE(error, QStringLiteral("Ouverture annulée."));
    // What was read before the cancel must not reach the caller's log.
    QCOMPARE(untouched.runs.size(), 0);
}

// The rows give no expected result: the test takes it from parseDataLine. A row may thus be a
// valid or a refused line, and adding one needs nothing but its text.
void TestLogReader::eachLineMeansWhatItsTextSays_data()
{
    QTest::addColumn<QByteArray>("line");
    const auto row = [](const char *name, const QByteArray &line) { QTest::newRow(name) << line; };
    // Dates after t0's run start: 12/03/2024 23:59:50.
    row("plain", "12/03/2024 23:59:55\t5\t25.3\t80\t80\t40\t40\tAutomatique");
    // -0 is here for its sign, which an ordinary comparison with 0 would miss; the test compares
    // the bytes of the doubles.
    row("manual, negative, zero", "13/03/2024 00:00:00\t10\t-12.5\t0\t-0\t100\t0.0\tManuel");
    row("Error and -1", "13/03/2024 00:00:00\t10\tError\t-1\t80\tError\t-1\tError");
    row("mode -1", "13/03/2024 00:00:00\t10\t1\t2\t3\t4\t5\t-1");
    row("six digits", "13/03/2024 00:00:00\t10\t1234.56\t0.000123\t99999.9\t1\t2\tManuel");
    row("leading zeros", "13/03/2024 00:00:00\t10\t007.50\t00\t1\t2\t3\tManuel");
    row("long digits",
        "13/03/2024 00:00:00\t10\t12345678901234567890123456789.5\t1\t2\t3\t4\tManuel");
    row("exponents", "13/03/2024 00:00:00\t10\t1e+06\t1.5e-05\t1E3\t2\t3\tManuel");
    row("beyond a double", "13/03/2024 00:00:00\t10\t1e400\t1\t2\t3\t4\tManuel");
    row("nan and inf", "13/03/2024 00:00:00\t10\tnan\tinf\t-inf\t3\t4\tManuel");
    row("a plus sign", "13/03/2024 00:00:00\t10\t+21\t1\t2\t3\t4\tManuel");
    row("spaces around a value", "13/03/2024 00:00:00\t10\t 21\t1 \t2\t3\t4\tManuel");
    row("a point and no digit", "13/03/2024 00:00:00\t10\t21.\t.5\t-\t3\t4\tManuel");
    row("a decimal comma", "13/03/2024 00:00:00\t10\t21,5\t1\t2\t3\t4\tManuel");
    row("a lone minus elapsed", "13/03/2024 00:00:00\t-\t1\t1\t2\t3\t4\tManuel");
    row("signed elapsed", "13/03/2024 00:00:00\t+10\t1\t1\t2\t3\t4\tManuel");
    row("elapsed too long", "13/03/2024 00:00:00\t1234567890123456789\t1\t1\t2\t3\t4\tManuel");
    // 999999 s is more than eleven days, while the stamp is only 10 s after the start of the run.
    row("elapsed far from the stamp", "13/03/2024 00:00:00\t999999\t1\t1\t2\t3\t4\tManuel");
    row("no such day", "30/02/2024 00:00:00\t10\t1\t1\t2\t3\t4\tManuel");
    row("year zero", "13/03/0000 00:00:00\t10\t1\t1\t2\t3\t4\tManuel");
    row("hour 24", "13/03/2024 24:00:00\t10\t1\t1\t2\t3\t4\tManuel");
    row("second 60", "13/03/2024 00:00:60\t10\t1\t1\t2\t3\t4\tManuel");
    // The year holds a capital letter O in place of its zero.
    row("a letter in the stamp", "13/03/2O24 00:00:00\t10\t1\t1\t2\t3\t4\tManuel");
    row("another separator", "13-03-2024 00:00:00\t10\t1\t1\t2\t3\t4\tManuel");
    row("seven fields", "13/03/2024 00:00:00\t10\t1\t2\t3\t4\tManuel");
    // The tab after the mode opens a ninth, empty field.
    row("nine fields", "13/03/2024 00:00:00\t10\t1\t2\t3\t4\t5\tManuel\t");
    row("unknown mode", "13/03/2024 00:00:00\t10\t1\t2\t3\t4\t5\tmanuel");
    // \xe9 followed by a plain letter is not valid UTF-8, so this line tests how undecodable bytes
    // are treated.
    row("a mode in Latin-1", "13/03/2024 00:00:00\t10\t1\t2\t3\t4\t5\tManu\xe9l");
    row("an empty value", "13/03/2024 00:00:00\t10\t\t2\t3\t4\t5\tManuel");
}

// However a data line is read, what it gives is what the text parser makes
// of it: the same instant and values, or the same refusal.
void TestLogReader::eachLineMeansWhatItsTextSays()
{
    QFETCH(QByteArray, line);
    // An empty list gives the head alone, so the line under test is the only data line in the
    // file.
    const QStringList head = runLines(0, {});
    // The line is added as raw bytes after the encoding, so that a stray \xe9 reaches the reader
    // unchanged.
    const QByteArray bytes = encoded(head, QStringConverter::Utf8) + line + '\n';
    writeBytes(QStringLiteral("one.txt"), bytes);

    logreader::LoggedReading expected;
    // The expected result comes from decoding and parsing the line by itself, and is then compared
    // with what readLog makes of the same bytes inside a file.
    const bool valid = logreader::parseDataLine(logreader::decodeLogLine(line), &expected);
    logreader::Log log;
    QString error;
    QVERIFY2(logreader::readLog(QStringLiteral("one.txt"), &log, &error), qPrintable(error));
    QCOMPARE(log.runs.size(), 1);
    QCOMPARE(log.readingCount(), valid ? 1 : 0);
    QCOMPARE(log.skippedLines, valid ? 0 : 1);
    // A refused line leaves no reading, so readings[0] below must not be reached.
    if (!valid)
        return;
    const logreader::LoggedReading &got = log.runs[0].readings[0];
    QCOMPARE(got.when, expected.when);
    QCOMPARE(got.elapsedSeconds, expected.elapsedSeconds);
    for (Field field : readOrder) {
        // The mode is a ModeValue, not a Value, so it is compared apart from the numeric fields.
        if (field == Field::Mode) {
            QCOMPARE(got.reading.mode, expected.reading.mode);
            continue;
        }
        const Value a = valueOf(got.reading, field);
        const Value b = valueOf(expected.reading, field);
        QCOMPARE(a.status, b.status);
        // Bit for bit: the same double, NaN and the sign of zero included.
        QCOMPARE(std::memcmp(&a.number, &b.number, sizeof(double)), 0);
    }
}

// A log the acquisition is still writing: its last line may be cut short
// by the read, and is whole in the next read.
void TestLogReader::logBeingWritten()
{
    const QByteArray whole = encoded(runLines(0, plain), QStringConverter::Utf8);
    // The search starts before the final line break and finds the one ahead of it; adding 1 gives
    // the first byte of the last reading.
    const qsizetype lastLine = whole.lastIndexOf('\n', whole.size() - 2) + 1;
    // Goes through each length from nothing of the last line up to the whole file, so the cut
    // falls once at every byte of that line.
    for (qsizetype cut = lastLine; cut <= whole.size(); ++cut) {
        writeBytes(QStringLiteral("growing.txt"), whole.first(cut));
        logreader::Log log;
        QString error;
        QVERIFY2(logreader::readLog(QStringLiteral("growing.txt"), &log, &error),
                 qPrintable(error));
        // Whole up to its last value: the line is read; cut before, skipped.
        const bool complete = cut >= whole.size() - 1;
        // When the cut is exactly at lastLine the file ends after a complete line, so there is one
        // reading less but no skipped line.
        const bool started = cut > lastLine;
        QCOMPARE(log.readingCount(), plain.size() - (complete ? 0 : 1));
        QCOMPARE(log.skippedLines, started && !complete ? 1 : 0);
        // A complete last line makes plain[3] the last reading, otherwise it is plain[2]: a cut
        // line must not pass for a reading.
        QCOMPARE(log.runs[0].readings.last().reading, plain[plain.size() - (complete ? 1 : 2)]);
    }
}

QTEST_GUILESS_MAIN(TestLogReader)
#include "tst_core_logreader.moc"
