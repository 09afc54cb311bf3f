/*
 * Starts an acquisition from the window: it opens the port, discards pending input, then reads the
 * values one by one into the monitor, the log's start block and the fields. A port that does not
 * open ends the start with runState at 0. A file that cannot be written is reported but does not
 * prevent the run, and runState becomes 1 at the very end.
 */
#include "app/kolvane.h"

#include "acquisition/datafiles.h"

#include <QSerialPort>

void KOLVANE::on_pushButton_1_3_clicked()
{
    ui.textEdit_2_1->clear();
    appendToMonitor(QStringLiteral("Ouverture du port de communication"));

    // openPort releases the previous port whatever the outcome.
    port = rs232Dialog.openPort(port);
    if (!port) {
        appendToMonitor(QStringLiteral("==> Erreur de connexion"));
        renderThread.runState.storeRelease(0);
        return;
    }

    char drain[256] = {};
    // The buffer is never looked at: emptying the line keeps old bytes from being taken for the
    // first reply.
    receiveFrame(drain, 240);

    ui.lineEdit_1_8->setText(QStringLiteral("0"));
    cycleCount = 0;

    // One instant serves the fields, the log's name and its first data line, so they cannot
    // disagree.
    const QDateTime t = QDateTime::currentDateTime();
    startTime = t;
    ui.lineEdit_1_5->setText(t.toString(QStringLiteral("dd/MM/yyyy")));
    ui.lineEdit_1_6->setText(t.toString(QStringLiteral("HH:mm:ss")));
    logFileName = datafiles::logFileNameFor(t);
    ui.textEdit_1_1->insertPlainText(QStringLiteral("./") + logFileName + QLatin1Char('\n'));
    ui.textEdit_1_1->insertPlainText(QStringLiteral("./") + datafiles::snapshotPath);
    ui.lineEdit_1_7->setText(t.toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss")));

    datafiles::LogAppender log(logFileName);
    appendToMonitor(QStringLiteral("Date et heure de départ ==> ")
                    + t.toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss")));
    log.writeLine(datafiles::startLine(t));

    struct Row
    {
        QString (KOLVANE::*read)();
        const char *monitorText;
        QLineEdit *field;
    };
    // The order matters: the row's index also picks the label in startBlockLine() and the column
    // in dataLine(). A null field means the value has no box here and goes only to the monitor and
    // the files.
    const Row rows[] = {
            {&KOLVANE::readProcessValue, "Température ==> ", ui.lineEdit_1_1},
            {&KOLVANE::readWorkingSetpoint, "Consigne de travail ==> ", nullptr},
            {&KOLVANE::readTargetSetpoint, "Consigne visée ==> ", ui.lineEdit_1_3},
            {&KOLVANE::readTargetOutput, "Puissance de Sortie cible souhaitée ==> ",
             ui.lineEdit_1_2},
            {&KOLVANE::readWorkingOutput, "Puissance de Sortie ==> ", nullptr},
            {&KOLVANE::readOperatingMode, "Mode de fonctionnement ==> ", ui.lineEdit_1_4},
    };
    datafiles::Reading reading;
    for (size_t i = 0; i < reading.size(); ++i) {
        const Row &row = rows[i];
        reading[i] = (this->*row.read)();
        appendToMonitor(QString::fromUtf8(row.monitorText) + reading[i]);
        log.writeLine(datafiles::startBlockLine(int(i), reading[i]));
        if (row.field)
            row.field->setText(reading[i]);
    }

    log.writeLine(QString());
    log.writeLine(QString());
    log.writeLine(datafiles::headingsLine());
    log.writeLine(datafiles::dataLine(t, 0, reading));
    reportDataFile(log.finish(), logFileName);
    reportDataFile(datafiles::writeSnapshot(t, reading), datafiles::snapshotPath);

    // Stored last with release order, so a thread that loads 1 with acquire order also sees the
    // start time, count and file name set above.
    renderThread.runState.storeRelease(1);
}
