// Qt's own texts in French under a French locale, English otherwise.
#include "app/qttranslation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>
#include <QTranslator>

// Each data row sets the default locale, loads the translator and checks both the reported result
// and one translated text.
class TestTranslation : public QObject
{
    Q_OBJECT

private slots:
    void qtTextsFollowTheLocale_data();
    void qtTextsFollowTheLocale();
};

void TestTranslation::qtTextsFollowTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("cancel");

    QTest::newRow("fr_FR") << "fr_FR" << true << "Annuler";
    QTest::newRow("fr_CA") << "fr_CA" << true << "Annuler";
    QTest::newRow("en_US") << "en_US" << false << "Cancel";
    // Neither French nor English: the load reports false and translate() hands back its source
    // text, "Cancel".
    QTest::newRow("de_DE") << "de_DE" << false << "Cancel";
}

void TestTranslation::qtTextsFollowTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(bool, loaded);
    QFETCH(QString, cancel);
    // Set before the load, which is passed no locale of its own.
    QLocale::setDefault(QLocale(locale));
    QTranslator translator;
    QCOMPARE(loadQtTranslation(&translator), loaded);
    // The button text of QMessageBox and QFileDialog.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
    // Takes this row's translator out again, so that its French cannot answer for the next row.
    QCoreApplication::removeTranslator(&translator);
}

QTEST_MAIN(TestTranslation)
#include "tst_window_translation.moc"
