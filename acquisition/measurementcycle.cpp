/*
 * Carries out one acquisition tick: pending requests from the dialogs go out first, so the values
 * read afterwards come from a controller that has already been asked to change. The six texts read
 * are then shown, appended to the log and written to the snapshot.
 */
#include "app/kolvane.h"

#include "acquisition/datafiles.h"

void KOLVANE::runMeasurementCycle()
{
    ++cycleCount;
    ui.lineEdit_1_8->setText(QString::number(cycleCount));
    // One instant serves the elapsed time, the display, the log line and the snapshot, so all four
    // agree.
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 elapsed = startTime.secsTo(now);

    // Each request is consumed by the first cycle that sees it, whether or
    // not the controller took it.
    if (maDialog.requestedMode != 0) {
        writeOperatingMode(maDialog.requestedMode);
        maDialog.requestedMode = 0;
    }
    if (tspDialog.requestPending != 0) {
        tspDialog.requestPending = 0;
        writeTargetSetpoint(tspDialog.requestedValue);
    }
    if (topDialog.requestPending != 0) {
        topDialog.requestPending = 0;
        writeTargetOutput(topDialog.requestedValue);
    }

    // Consumers go by position: indexes 1 and 4, the working setpoint and working output, reach
    // the files but no field here.
    const datafiles::Reading reading = {
            readProcessValue(), readWorkingSetpoint(), readTargetSetpoint(),
            readTargetOutput(), readWorkingOutput(),   readOperatingMode(),
    };
    ui.lineEdit_1_1->setText(reading[0]);
    ui.lineEdit_1_3->setText(reading[2]);
    ui.lineEdit_1_2->setText(reading[3]);
    ui.lineEdit_1_4->setText(reading[5]);
    ui.lineEdit_1_7->setText(now.toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss")));

    reportDataFile(
            datafiles::appendLines(logFileName, {datafiles::dataLine(now, elapsed, reading)}),
            logFileName);
    reportDataFile(datafiles::writeSnapshot(now, reading), datafiles::snapshotPath);
}

void KOLVANE::reportDataFile(bool written, const QString &path)
{
    if (!written)
        appendToMonitor(QStringLiteral("==> Erreur d'écriture du fichier ") + path);
}
