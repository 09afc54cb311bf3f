// The line's settings in the RS232 dialog: loaded from
// config/config_liaison.ini, saved with the port, and a bad file said.
#include "dialogs/linesettingsform.h"
#include "dialogs/rs232.h"
#include "settings/linesettingsfile.h"
#include "support/scratchfiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

class TestDialogsLineForm : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_scratch.enter(); }
    void cleanup() { m_scratch.leave(); }
    void formRoundTrip();
    void loadsAndSaves();
    void defaultsLeaveNoFile();
    void badFileIsReported();

private:
    TemporaryCurrentDir m_scratch;
};

void TestDialogsLineForm::formRoundTrip()
{
    LineSettingsForm form;
    QCOMPARE(form.settings(), LineSettings{});
    LineSettings s;
    s.address = 200;
    s.baud = 14400; // not in the list: typed
    s.parity = QSerialPort::OddParity;
    s.stopBits = QSerialPort::TwoStop;
    s.blockRead = true;
    form.setSettings(s);
    QCOMPARE(form.settings(), s);
    form.baud->setEditText(QStringLiteral("999999"));
    QCOMPARE(form.settings().baud, LineSettings{}.baud);
}

void TestDialogsLineForm::loadsAndSaves()
{
    writeBytes(linesettingsfile::path, "adresse = 9\nvitesse = 57600\nlecture_groupee = oui\n");
    RS232 dialog;
    QCOMPARE(dialog.lineSettings().address, 9);
    QCOMPARE(dialog.lineSettings().baud, 57600);
    QVERIFY(dialog.lineSettings().blockRead);
    QCOMPARE(dialog.ui.lineSettings->baud->currentText(), QStringLiteral("57600"));

    dialog.ui.lineSettings->address->setValue(33);
    dialog.ui.lineSettings->parity->setCurrentIndex(1);
    dialog.ui.lineEdit->setText(QStringLiteral("/dev/ttyUSB0"));
    QTest::mouseClick(dialog.ui.pushButton_rs232, Qt::LeftButton);
    const linesettingsfile::Result saved = linesettingsfile::read();
    QVERIFY(saved.errors.isEmpty());
    QCOMPARE(saved.settings.address, 33);
    QCOMPARE(saved.settings.parity, QSerialPort::EvenParity);
    QCOMPARE(saved.settings.baud, 57600);
    QCOMPARE(readBytes(QStringLiteral("config/config_rs232.ini")), QByteArray("/dev/ttyUSB0"));
}

// Without a file the line is the default one; saving the defaults makes none.
void TestDialogsLineForm::defaultsLeaveNoFile()
{
    RS232 dialog;
    QCOMPARE(dialog.lineSettings(), LineSettings{});
    QTest::mouseClick(dialog.ui.pushButton_rs232, Qt::LeftButton);
    QVERIFY(QFile::exists(QStringLiteral("config/config_rs232.ini")));
    QVERIFY(!QFile::exists(linesettingsfile::path));
}

void TestDialogsLineForm::badFileIsReported()
{
    writeBytes(linesettingsfile::path, "adresse = 300\nvitesse = 2400\n");
    RS232 dialog;
    QStringList reported;
    dialog.reportError = [&reported](const QString &line) { reported << line; };
    QTRY_COMPARE(reported.size(), 1);
    QVERIFY2(reported[0].startsWith(QStringLiteral("==> config/config_liaison.ini : adresse")),
             qPrintable(reported[0]));
    QCOMPARE(dialog.lineSettings().address, 1);
    QCOMPARE(dialog.lineSettings().baud, 2400);
}

QTEST_MAIN(TestDialogsLineForm)
#include "tst_dialogs_lineform.moc"
