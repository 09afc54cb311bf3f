// config/config_four.ini: what is set is kept, a bad date or an unknown key
// is named by its line and costs that key only, and a calibration past due
// warns without refusing.
#include "record/fourconfig.h"

#include <QTest>

// Feeds INI text held in memory to fourconfig::parse() and pairs of dates to
// fourconfig::dueWarning(). Each _data() method fills a table, and the slot of the same name runs
// once per row, fetching the columns by name. A parse row compares the full error list, so
// wording, order and line numbers all count, then sends the result through JSON and back. Rows
// share no state.
class TestFourConfig : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void dueWarning_data();
    void dueWarning();
};

void TestFourConfig::parse_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("thermocouple");
    QTest::addColumn<QDate>("due");
    QTest::addColumn<QStringList>("errors");

    // Spaces around "=" are optional: "nom = Four 3" must give "Four 3". The four keys without a
    // column of their own must still raise no error.
    QTest::newRow("every key") << QByteArray(
            "[four]\nnom = Four 3\nnumero=F-03\nemplacement=Atelier B\n"
            "[instrumentation]\nregulateur=Eurotherm 2704\n"
            "thermocouple=K classe 1\netalonnage=2026-03-01\n"
            "echeance=2027-03-01\n")
                               << "Four 3"
                               << "K classe 1" << QDate(2027, 3, 1) << QStringList{};
    QTest::newRow("empty file") << QByteArray() << ""
                                << "" << QDate() << QStringList{};
    // Both ";" and "#" open a comment. The name would end in a carriage return if only the line
    // feed were cut.
    QTest::newRow("CR LF, comments, UTF-8")
            << QByteArray("; four de recuit\r\n[four]\r\nnom=Étuve à 500 °C\r\n# fin\r\n")
            << QStringLiteral("Étuve à 500 °C") << "" << QDate() << QStringList{};
    QTest::newRow("a bad date: named, the rest kept")
            << QByteArray("[four]\nnom=F\n[instrumentation]\necheance=01/03/2027\nthermocouple=N\n")
            << "F"
            << "N" << QDate()
            << QStringList{QStringLiteral("config_four.ini, ligne 4 : « echeance » n'est pas une "
                                          "date AAAA-MM-JJ : « 01/03/2027 »")};
    // The shape is right but February has no 30th, so checking the digits alone would let it
    // through.
    QTest::newRow("an impossible date")
            << QByteArray("[instrumentation]\netalonnage=2026-02-30\n") << ""
            << "" << QDate()
            << QStringList{QStringLiteral("config_four.ini, ligne 2 : « etalonnage » "
                                          "n'est pas une date AAAA-MM-JJ : « 2026-02-30 »")};
    QTest::newRow("unknown key and section, a line without =")
            << QByteArray("[four]\ncouleur=bleu\n[pieces]\nx=1\n[four]\nnom\n") << ""
            << "" << QDate()
            << QStringList{QStringLiteral("config_four.ini, ligne 2 : clé inconnue « couleur » "
                                          "dans [four]"),
                           QStringLiteral("config_four.ini, ligne 3 : section inconnue « pieces » "
                                          "(four ou instrumentation)"),
                           QStringLiteral("config_four.ini, ligne 6 : ligne sans « clé=valeur » : "
                                          "« nom »")};
    QTest::newRow("a key before any section")
            << QByteArray("nom=F\n") << ""
            << "" << QDate()
            << QStringList{QStringLiteral("config_four.ini, ligne 1 : « nom » hors de toute "
                                          "section ([four] ou [instrumentation])")};
}

void TestFourConfig::parse()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(QString, thermocouple);
    QFETCH(QDate, due);
    QFETCH(QStringList, errors);

    // The path serves the messages, which give only its last part, config_four.ini.
    const fourconfig::ReadResult r
            = fourconfig::parse(file, QStringLiteral("config/config_four.ini"));
    QCOMPARE(r.errors, errors);
    QCOMPARE(r.identification.name, name);
    QCOMPARE(r.identification.thermocouple, thermocouple);
    QCOMPARE(r.identification.calibrationDue, due);
    // What is kept goes through the record's JSON unchanged.
    QCOMPARE(fourconfig::fromJson(fourconfig::toJson(r.identification)), r.identification);
}

void TestFourConfig::dueWarning_data()
{
    QTest::addColumn<QDate>("due");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("warns");

    // A null QDate sorts before every valid date, so a bare "due < today" would warn here.
    QTest::newRow("no due date") << QDate() << QDate(2026, 12, 31) << false;
    // With the next row this fixes the limit: due on the 31st is silent on the 31st, due on the
    // 30th warns.
    QTest::newRow("due today: still in time")
            << QDate(2026, 12, 31) << QDate(2026, 12, 31) << false;
    QTest::newRow("a day past") << QDate(2026, 12, 30) << QDate(2026, 12, 31) << true;
    QTest::newRow("a year ahead") << QDate(2027, 12, 31) << QDate(2026, 12, 31) << false;
}

void TestFourConfig::dueWarning()
{
    QFETCH(QDate, due);
    QFETCH(QDate, today);
    QFETCH(bool, warns);
    fourconfig::Identification id;
    id.calibrationDue = due;
    const QString warning = fourconfig::dueWarning(id, today);
    QCOMPARE(!warning.isEmpty(), warns);
    // A null date gives an empty text, which any string contains, so the date is looked for only
    // when a warning is expected.
    if (warns)
        QVERIFY(warning.contains(due.toString(QStringLiteral("dd/MM/yyyy"))));
}

QTEST_APPLESS_MAIN(TestFourConfig)
#include "tst_core_fourconfig.moc"
