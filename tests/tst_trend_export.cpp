// What leaves the "Courbes" tab: the CSV's bytes under a French and an
// English locale, the title and the file names of exports, the A4 page, and
// the log dialog that offers logs only.
#include "acquisition/datafiles.h"
#include "acquisition/journal.h"
#include "support/scratchfiles.h"
#include "trend/logfiledialog.h"
#include "trend/trendchart.h"
#include "trend/trendexport.h"
#include "trend/trendtab.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QSignalSpy>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <time.h>

using namespace trend;

namespace {

// Paris in winter: +01:00.
const QDateTime t0(QDate(2024, 3, 12), QTime(10, 0, 0));

// The three arguments are the figures the tests check; the second and fifth are fixed at 20 and 0,
// and the mode at automatic. Everything is valid here, so a test that needs an error overwrites
// the field afterwards.
Reading reading(double pv, double tsp, double top)
{
    return Reading{Value::valid(pv),  Value::valid(20), Value::valid(tsp),
                   Value::valid(top), Value::valid(0),  ModeValue::valid(OperatingMode::Automatic)};
}

// Five readings, 5 s apart, counted from 0: whole figures, one without a temperature, one with
// nothing valid, one with decimals, and one above a thousand. The rows of csvBytes are written out
// from these figures, so a change here must be carried there too.
TrendModel fixture()
{
    TrendModel model;
    model.addReading(t0, reading(20, 60, 30));
    // The temperature given as 0 is replaced by an error on the next line: the CSV must show an
    // empty field between two separators, not a 0.
    Reading noPv = reading(0, 60, 30.5);
    noPv.processValue = Value::error();
    model.addReading(t0.addSecs(5), noPv);
    model.addReading(t0.addSecs(10), Reading::allErrors());
    model.addReading(t0.addSecs(15), reading(21.25, 60, 30.5));
    // 1234.5 is large enough for a locale to group its digits. The expected bytes have 1234,5 or
    // 1234.5, so a thousands separator would fail the comparison.
    model.addReading(t0.addSecs(20), reading(22, 80, 1234.5));
    return model;
}

} // namespace

class TestTrendExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init before each test and each data row, and cleanup after it even when a
    // check failed. The bare names below, such as vue.pdf, are relative to the current directory,
    // so they depend on this pair.
    void init() { m_dir.enter(); }
    void cleanup() { m_dir.leave(); }

    void csvBytes_data();
    void csvBytes();
    void isoTimeCarriesTheOffset_data();
    void isoTimeCarriesTheOffset();
    void titleAndFileName();
    void exportsFromTheTab();
    void pdfFitsItsMarginsAndListsTheRange_data();
    void pdfFitsItsMarginsAndListsTheRange();
    void secondPageRows();
    void openDialogLeavesTheSnapshotOut();
    void longPathsWrap();

private:
    TemporaryCurrentDir m_dir;
};

void TestTrendExport::initTestCase()
{
    // tzset makes the C library read TZ again. The expected offsets, +01:00 in winter and +02:00
    // in summer, hold only in this zone, so it is set before any test runs, whatever the machine's
    // own zone.
    qputenv("TZ", "Europe/Paris");
    tzset();
}

// Whole files are compared byte for byte: the UTF-8 byte order mark, the CRLF after each row
// including the last, the field separator and the decimal mark.
void TestTrendExport::csvBytes_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("bytes");

    // Readings 1 to 4 are visible; reading 2 has none of the shown curves.
    QTest::newRow("fr_FR") << "fr_FR"
                           << QByteArray("\xEF\xBB\xBF"
                                         "Date et heure;Température (°C);Consigne visée (°C);"
                                         "Puissance de sortie cible (%)\r\n"
                                         "2024-03-12T10:00:05+01:00;;60;30,5\r\n"
                                         "2024-03-12T10:00:15+01:00;21,25;60;30,5\r\n"
                                         "2024-03-12T10:00:20+01:00;22;80;1234,5\r\n");
    // With a decimal point the separator is a comma. The headings stay in French: the locale
    // changes the marks, not the words.
    QTest::newRow("en_US") << "en_US"
                           << QByteArray("\xEF\xBB\xBF"
                                         "Date et heure,Température (°C),Consigne visée (°C),"
                                         "Puissance de sortie cible (%)\r\n"
                                         "2024-03-12T10:00:05+01:00,,60,30.5\r\n"
                                         "2024-03-12T10:00:15+01:00,21.25,60,30.5\r\n"
                                         "2024-03-12T10:00:20+01:00,22,80,1234.5\r\n");
    // The semicolon goes with the decimal comma, not with the French language: a comma between
    // fields would cut 21,25 in two.
    QTest::newRow("de_DE, a decimal comma too")
            << "de_DE"
            << QByteArray("\xEF\xBB\xBF"
                          "Date et heure;Température (°C);Consigne visée (°C);"
                          "Puissance de sortie cible (%)\r\n"
                          "2024-03-12T10:00:05+01:00;;60;30,5\r\n"
                          "2024-03-12T10:00:15+01:00;21,25;60;30,5\r\n"
                          "2024-03-12T10:00:20+01:00;22;80;1234,5\r\n");
}

void TestTrendExport::csvBytes()
{
    QFETCH(QString, locale);
    QFETCH(QByteArray, bytes);
    const TrendModel model = fixture();
    // The range starts one past the first reading's key, which leaves that reading out, and ends
    // exactly on the last one's, which is kept: both 10:00:20 in the rows and the missing 10:00:00
    // check the bounds.
    const QByteArray csv = trendexport::csv(
            model, keyOf(t0) + 1, keyOf(t0.addSecs(20)),
            {Curve::ProcessValue, Curve::TargetSetpoint, Curve::TargetOutput}, QLocale(locale));
    QCOMPARE(csv, bytes);
}

void TestTrendExport::isoTimeCarriesTheOffset_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("iso");
    QTest::newRow("winter") << t0 << "2024-03-12T10:00:00+01:00";
    QTest::newRow("summer") << QDateTime(QDate(2024, 7, 1), QTime(23, 59, 59))
                            << "2024-07-01T23:59:59+02:00";
    // The hour repeated in autumn: the offset tells the two apart.
    QTest::newRow("autumn, first 02:30")
            << QDateTime::fromString("2024-10-27T00:30:00Z", Qt::ISODate)
            << "2024-10-27T02:30:00+02:00";
    // Both autumn times are given in UTC, since 02:30 local would name two instants. Here 01:30
    // UTC plus one hour is 02:30; the row before has 00:30 UTC plus two hours, also 02:30.
    QTest::newRow("autumn, second 02:30")
            << QDateTime::fromString("2024-10-27T01:30:00Z", Qt::ISODate)
            << "2024-10-27T02:30:00+01:00";
}

void TestTrendExport::isoTimeCarriesTheOffset()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, iso);
    // The time goes through keyOf first, so the key must hold the instant and not the clock's
    // reading: otherwise the two autumn rows would have one key and could not give two offsets.
    QCOMPARE(trendexport::isoTime(keyOf(when)), iso);
}

void TestTrendExport::titleAndFileName()
{
    QCOMPARE(trendexport::title("Eurotherm 2704", "data_2704_12-03-2024_10-00-00.txt", keyOf(t0),
                                keyOf(t0.addSecs(3600))),
             QStringLiteral("Eurotherm 2704 — data_2704_12-03-2024_10-00-00.txt — du "
                            "12/03/2024 10:00:00 au 12/03/2024 11:00:00"));
    // The name has the year first and dashes in the time, unlike the title, which shows 12/03/2024
    // and colons. Slashes and colons would not do in a file name on every system.
    QCOMPARE(trendexport::defaultFileName(t0.addSecs(5), "pdf"),
             QStringLiteral("courbes_2024-03-12_10-00-05.pdf"));
    // Seconds are part of the name, so exports made one second apart get different names.
    QVERIFY(trendexport::defaultFileName(t0, "png")
            != trendexport::defaultFileName(t0.addSecs(1), "png"));
}

void TestTrendExport::exportsFromTheTab()
{
    TrendTab tab;
    tab.resize(1000, 700);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    tab.startLive(t0, "data_2704_12-03-2024_10-00-00.txt");
    // The last of the ten readings is at 9 × 5 = 45 s, hence the 10:00:45 that ends the title
    // below.
    for (int i = 0; i < 10; ++i)
        tab.addReading(t0.addSecs(i * 5), reading(20 + i, 60, 30));
    QVERIFY(tab.exportTitle().startsWith("Eurotherm 2704 — data_2704_12-03-2024_10-00-00.txt — du "
                                         "12/03/2024 10:00:00 au 12/03/2024 10:00:45"));

    QString error;
    QVERIFY2(tab.exportView("vue.pdf", &error), qPrintable(error));
    // An A4 landscape page: 297 × 210 mm in points.
    const QByteArray pdf = readBytes("vue.pdf");
    QVERIFY(pdf.startsWith("%PDF"));
    const qsizetype box = pdf.indexOf("/MediaBox");
    QVERIFY(box >= 0);
    // A4 landscape is about 841.9 × 595.3 points, which the page box gives rounded to whole
    // points.
    QVERIFY2(pdf.mid(box).startsWith("/MediaBox [0 0 842.000000 595.000000]"),
             pdf.mid(box, 40).constData());
    QCOMPARE(tab.noticeText(), QStringLiteral("Enregistré : vue.pdf"));

    // The CSV holds the visible range of the visible curves only.
    tab.chart()->setCurveShown(Curve::WorkingOutput, false);
    // Both ends fall on a reading and both count: 10, 15 and 20 s give the three rows checked
    // below.
    tab.chart()->showTimes(keyOf(t0.addSecs(10)), keyOf(t0.addSecs(20)));
    QVERIFY2(tab.exportView("vue.csv", &error), qPrintable(error));
    const QList<QByteArray> lines = readBytes("vue.csv").split('\n');
    QCOMPARE(lines.size(), 5); // heading, three readings, the end
    // The closing "(%)" matters: without it the text would also match "Puissance de sortie cible
    // (%)", whose curve has not been hidden.
    QVERIFY(!lines[0].contains("Puissance de sortie (%)"));
    QVERIFY(lines[1].startsWith("2024-03-12T10:00:10+01:00"));
    QVERIFY(lines[3].startsWith("2024-03-12T10:00:20+01:00"));

    // The folder does not exist: the export must return false with its message, and neither create
    // the folder nor leave a file there.
    QVERIFY(!tab.exportView("absent/vue.csv", &error));
    QVERIFY(error.startsWith("Impossible d'enregistrer la vue"));
    QVERIFY(!QFileInfo::exists("absent/vue.csv"));
}

namespace {

// Pages count from 1. The box is measured from the page's top left corner, with y going down, as
// pdftotext gives it.
struct Word
{
    int page = 0;
    QRectF box;
    QString text;
};

// The words of a PDF with their boxes, in points, as poppler reads them.
QList<Word> wordsOf(const QString &pdf)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    // A tool that is absent, too slow or in error gives an empty list, which the caller must
    // check: a loop over no words would pass without testing anything.
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return {};
    const QString html = QString::fromUtf8(tool.readAllStandardOutput());
    // One expression matches both the page tags and the words, so that matches come in the
    // document's order and each word takes the number of the page opened last. For a page tag the
    // five captures are empty.
    static const QRegularExpression word(
            QStringLiteral("<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" "
                           "xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    QList<Word> words;
    int page = 0;
    for (const QRegularExpressionMatch &m : word.globalMatch(html)) {
        if (m.captured(0).startsWith(QLatin1String("<page"))) {
            ++page;
            continue;
        }
        const QPointF from(m.captured(1).toDouble(), m.captured(2).toDouble());
        const QPointF to(m.captured(3).toDouble(), m.captured(4).toDouble());
        QString text = m.captured(5);
        text.replace(QLatin1String("&amp;"), QLatin1String("&"))
                .replace(QLatin1String("&lt;"), QLatin1String("<"))
                .replace(QLatin1String("&gt;"), QLatin1String(">"))
                .replace(QLatin1String("&quot;"), QLatin1String("\""));
        words.append({page, QRectF(from, to), text});
    }
    return words;
}

} // namespace

void TestTrendExport::pdfFitsItsMarginsAndListsTheRange_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("narrow") << 520 << 500;
    QTest::newRow("the window's size") << 849 << 792;
    QTest::newRow("a wide screen") << 1900 << 1000;
}

// Whatever the window's size, every word of the page (the title, the
// legend, the axes) lies within the page's margins, the whole title is
// there, and the pages after hold the range's figures and events.
void TestTrendExport::pdfFitsItsMarginsAndListsTheRange()
{
    QFETCH(int, width);
    QFETCH(int, height);
    TrendTab tab;
    tab.resize(width, height);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    const QString logName
            = QStringLiteral("data_2704_12-03-2024_10-00-00_essai_de_recuit_four_numero_trois.txt");
    tab.startLive(t0, logName);
    // Forty readings: the last is at 39 × 5 = 195 s, so the title ends at 10:03:15, and the
    // temperatures run from 20 to 59, with a mean of 39.5.
    for (int i = 0; i < 40; ++i)
        tab.addReading(t0.addSecs(i * 5), reading(20 + i, 60, 30));
    tab.addRequest(t0.addSecs(50), {RequestKind::Setpoint, 80.5, WriteOutcome::Done});
    tab.addEvent({t0.addSecs(60), 12, QStringLiteral("programme"),
                  QStringLiteral("Programme « Recuit » démarré depuis 30 °C (2 segments).")});

    QString error;
    QVERIFY2(tab.exportView("vue.pdf", &error), qPrintable(error));
    const QList<Word> words = wordsOf(QStringLiteral("vue.pdf"));
    QVERIFY2(!words.isEmpty(), "pdftotext read nothing");
    // A margin of 20 points on each side of the 842 × 595 page: x from 20 to 822, y from 20 to
    // 575. A box that touches the edge still counts as inside.
    const QRectF inside(20, 20, 842 - 40, 595 - 40);
    QStringList first;
    for (const Word &word : words) {
        QVERIFY2(inside.contains(word.box),
                 qPrintable(QStringLiteral("« %1 » at %2,%3–%4,%5 on page %6")
                                    .arg(word.text)
                                    .arg(word.box.left())
                                    .arg(word.box.top())
                                    .arg(word.box.right())
                                    .arg(word.box.bottom())
                                    .arg(word.page)));
        if (word.page == 1)
            first << word.text;
    }
    const QString page1 = first.join(QLatin1Char(' '));
    // The words were joined with spaces and the log's name has none, so it is found only if it was
    // drawn in one piece: a name cut over two lines would come back with a space in it.
    QVERIFY2(page1.contains(logName), qPrintable(page1));
    QVERIFY(page1.contains(QStringLiteral("du 12/03/2024 10:00:00 au 12/03/2024 10:03:15")));
    QVERIFY(page1.contains(QStringLiteral("Puissance de sortie cible")));

    QStringList rest;
    for (const Word &word : words) {
        if (word.page >= 2)
            rest << word.text;
    }
    const QString after = rest.join(QLatin1Char(' '));
    QVERIFY2(after.contains(QStringLiteral("Statistiques de la vue")), qPrintable(after));
    // Poppler reads a table column by column.
    for (const char *word :
         {"Température", "Puissance de sortie cible", "Moyenne 39", "Mesures 40"})
        QVERIFY2(after.contains(QString::fromUtf8(word)), word);
    // Either decimal mark will do, because this test sets no locale. "Moyenne 39" above stops
    // before the mark for the same reason.
    QVERIFY(after.contains(QStringLiteral("39,5 °C")) || after.contains(QStringLiteral("39.5 °C")));
    QVERIFY(after.contains(QStringLiteral("12/03/2024 10:00:50 Consigne 80.5 °C")));
    QVERIFY(after.contains(
            QStringLiteral("10:01:00 Programme « Recuit » démarré depuis 30 °C (2 segments).")));
}

void TestTrendExport::secondPageRows()
{
    TrendModel model;
    for (int i = 0; i < 5; ++i)
        model.addReading(t0.addSecs(i * 5), reading(20 + i, 60, 30.25));
    model.addRequest(t0.addSecs(5), {RequestKind::Setpoint, 70, WriteOutcome::Done});
    RequestResult write{RequestKind::Setpoint, 71, WriteOutcome::Done};
    // This write lies inside the range asked of eventLines, one second after the operator's, so
    // nothing but this flag can keep it out of the list.
    write.automatic = true;
    model.addRequest(t0.addSecs(6), write);
    model.addEvent({t0.addSecs(15), 3, QStringLiteral("alarme"),
                    QStringLiteral("Alarme « haute » active, non acquittée : 24 °C > 23 °C")});
    model.addRequest(t0.addSecs(30), {RequestKind::Output, 10, WriteOutcome::Done});

    // The readings at 0, 5 and 10 s are in the range, ends included: 20, 21 and 22 give a mean of
    // 21 over 3 readings.
    const QList<QStringList> rows = trendexport::statisticsRows(
            model, keyOf(t0), keyOf(t0.addSecs(10)), {Curve::ProcessValue, Curve::TargetOutput},
            QLocale(QLocale::French, QLocale::France));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], (QStringList{"Courbe", "Minimum", "Maximum", "Moyenne", "Mesures"}));
    QCOMPARE(rows[1], (QStringList{"Température", "20 °C", "22 °C", "21 °C", "3"}));
    QCOMPARE(rows[2][0], QStringLiteral("Puissance de sortie cible"));
    QCOMPARE(rows[2][3], QStringLiteral("30,25 %"));
    // A range with no reading says so rather than show zeros.
    const QList<QStringList> empty = trendexport::statisticsRows(
            model, keyOf(t0.addSecs(100)), keyOf(t0.addSecs(200)), {Curve::ProcessValue});
    // The message takes the place of the first figure; row 0 is still the heading and the curve
    // keeps its row.
    QCOMPARE(empty[1][1], QStringLiteral("aucune mesure sur la vue"));

    // The range's markers only, the program's write left out, events in
    // the journal's words.
    const QStringList events = trendexport::eventLines(model, keyOf(t0), keyOf(t0.addSecs(20)));
    // The range ends at 20 s, so the output request at 30 s is absent too. Two spaces part the
    // time from the words here; the PDF test sees one, since it joins separate words.
    QCOMPARE(events,
             (QStringList{"12/03/2024 10:00:05  Consigne 70 °C",
                          "12/03/2024 10:00:15  Alarme « haute » active, non acquittée : 24 °C > "
                          "23 °C"}));
}

void TestTrendExport::openDialogLeavesTheSnapshotOut()
{
    QVERIFY(QDir().mkpath(datafiles::dataDirectory));
    const QString log = QFileInfo(datafiles::logFileNameFor(t0)).fileName();
    writeBytes(QDir(datafiles::dataDirectory).filePath(log), "x");
    writeBytes(datafiles::snapshotPath, "x");
    // With no parent given, the unique_ptr is the dialog's owner.
    std::unique_ptr<QFileDialog> dialog(logfiledialog::create(nullptr));
    auto files = dialog->findChild<QFileSystemModel *>();
    QVERIFY(files);
    // The spy is set before the dialog is shown, or a folder loaded quickly could be missed. The
    // count is looked at before the wait for the same reason: wait returns true only for a signal
    // that comes after it is called.
    QSignalSpy loaded(files, &QFileSystemModel::directoryLoaded);
    dialog->show();
    QVERIFY(loaded.count() > 0 || loaded.wait(5000));
    auto view = dialog->findChild<QListView *>("listView");
    QVERIFY(view);
    QStringList shown;
    // The lambda is run again until the view has rows, since the list can fill after the folder is
    // loaded. It clears the names each time, so that a new try does not add to the last.
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                shown.clear();
                for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                    shown << view->model()->index(row, 0, view->rootIndex()).data().toString();
                return !shown.isEmpty();
            }(),
            5000);
    // The log must be there before the snapshot's absence means anything: a view of the wrong
    // folder would lack both.
    QVERIFY2(shown.contains(log), qPrintable(shown.join('|')));
    QVERIFY2(!shown.contains("data_2704_current.txt"), qPrintable(shown.join('|')));
}

void TestTrendExport::longPathsWrap()
{
    const QString error = "« /home/operateur/kolvane/data/data_2704_12-03-2024_10-00-00.txt » "
                          "n'est pas un enregistrement.";
    const QString wrapped = logfiledialog::wrappable(error);
    // U+200B is a space of no width, where a label may break a line. Taking them all out must give
    // back the message exactly; the copy is needed because remove changes the string it is called
    // on.
    QCOMPARE(QString(wrapped).remove(QChar(0x200B)), error);
    // The path has five slashes, so breaks at the slashes alone would not reach six: the long file
    // name needs some as well.
    QVERIFY(wrapped.count(QChar(0x200B)) >= 6);
}

// The dialog and the tab are widgets, which need the QApplication this macro creates.
QTEST_MAIN(TestTrendExport)
#include "tst_trend_export.moc"
