// The line's settings in the RS232 dialog: loaded from
// config/config_liaison.ini, saved with the port, and a bad file said.
#include "dialogs/linesettingsform.h"
#include "dialogs/portpicker.h"
#include "dialogs/rs232.h"
#include "settings/linesettingsfile.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

// Drives the line settings of the RS232 dialog from both ends: values go in through the widgets or
// a settings file, and are checked in what the form, the dialog or the saved file gives back. One
// test uses the form alone; the others build a whole RS232 dialog, and a settings file has to be
// written before that dialog is constructed. The last test lets a simulated controller judge the
// settings, as it answers once the form's address and speed match its own. init() and cleanup()
// run around each test, so the relative config paths start afresh.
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
    void linkTestUsesTheLine();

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
    // A typed speed that is refused does not leave the earlier 14400 in force: settings() falls
    // back to the default baud.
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
    // Index 1 has to stay even parity: the saved file is read back as EvenParity below, so
    // reordering the combo box breaks this.
    dialog.ui.lineSettings->parity->setCurrentIndex(1);
    dialog.ui.lineEdit->setText(QStringLiteral("/dev/ttyUSB0"));
    // One click saves both files, the line settings and the port name. The speed was not touched
    // here, so 57600 must survive the rewrite.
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
    // The handler is set after the constructor has returned, so the error has to be reported
    // later; QTRY_COMPARE keeps the event loop running until it comes.
    QTRY_COMPARE(reported.size(), 1);
    QVERIFY2(reported[0].startsWith(QStringLiteral("==> config/config_liaison.ini : adresse")),
             qPrintable(reported[0]));
    // A bad value costs only its own key: address 300 falls back to 1, while the 2400 after it is
    // still taken.
    QCOMPARE(dialog.lineSettings().address, 1);
    QCOMPARE(dialog.lineSettings().baud, 2400);
}

// "Tester la liaison" asks at the address and speed the form shows.
void TestDialogsLineForm::linkTestUsesTheLine()
{
    ServerOptions options;
    options.line.address = 7;
    options.line.baud = 19200;
    PtyServer server(options);
    QVERIFY(server.start());
    RS232 dialog;
    dialog.ui.lineEdit->setText(server.slavePath());
    auto picker = dialog.findChild<PortPicker *>();
    QVERIFY(picker);
    QSignalSpy finished(picker, &PortPicker::testFinished);

    picker->testLink();
    QVERIFY(finished.wait(5000));
    // takeFirst() empties the spy, so the second takeFirst() below reads the second run's message
    // and not this one.
    const QString unanswered = finished.takeFirst().at(0).toString();
    QVERIFY2(unanswered.contains(QStringLiteral("l'adresse 1 et à 9600 bauds")),
             qPrintable(unanswered));

    dialog.ui.lineSettings->address->setValue(7);
    dialog.ui.lineSettings->baud->setEditText(QStringLiteral("19200"));
    picker->testLink();
    QVERIFY(finished.wait(5000));
    const QString answered = finished.takeFirst().at(0).toString();
    QVERIFY2(answered.startsWith(QStringLiteral("Le régulateur répond")), qPrintable(answered));
}

QTEST_MAIN(TestDialogsLineForm)
#include "tst_dialogs_lineform.moc"
