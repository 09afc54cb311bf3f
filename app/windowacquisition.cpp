// The window's side of an acquisition: the start button, the cycle with the
// dialogs' requests, and the fields and status bar filled from the engine.
#include "app/kolvane.h"

#include "acquisition/datafiles.h"
#include "app/linkindicator.h"
#include "app/startfailure.h"
#include "mqtt/enginepublishing.h"
#include "trend/trendtab.h"

#include <QLabel>
#include <QStatusBar>
#include <QTextEdit>

void KOLVANE::connectEngine()
{
    connect(&engine, &AcquisitionEngine::trace, this, &KOLVANE::appendToMonitor);
    connect(&engine, &AcquisitionEngine::started, this, &KOLVANE::showStart);
    connect(&engine, &AcquisitionEngine::readingTaken, this,
            [this](const QDateTime &when, qint64, qint32 cycle, const Reading &reading) {
                showReading(when, cycle, reading);
                trendTab->addReading(when, reading);
            });
    connect(&engine, &AcquisitionEngine::requestWritten, this,
            [this](const QDateTime &when, qint32, const RequestResult &result) {
                trendTab->addRequest(when, result);
            });
    connect(&engine, &AcquisitionEngine::healthChanged, this, &KOLVANE::showHealth);
    connect(&engine, &AcquisitionEngine::dataFileNotWritten, this, [this](const QString &path) {
        m_dataFileLabel->setText(QStringLiteral("Erreur d'écriture : ") + path);
    });
    connect(&engine, &AcquisitionEngine::dataFilesWritten, m_dataFileLabel, &QLabel::clear);
    connect(&link, &ControllerLink::stateChanged, this, &KOLVANE::showHealth);

    auto failure = new StartFailureBanner(statusBar(), ui.centralwidget);
    ui.gridLayout->addWidget(failure, 1, 0, 1, 1);
    connect(&engine, &AcquisitionEngine::startFailed, failure, &StartFailureBanner::showFailure);
    connect(&engine, &AcquisitionEngine::started, failure, &StartFailureBanner::dismiss);
    connect(failure, &StartFailureBanner::rs232Requested, this,
            &KOLVANE::on_pushButton_1_1_clicked);
}

void KOLVANE::on_pushButton_1_3_clicked()
{
    ui.textEdit_2_1->clear();
    preparePublishing();
    if (!engine.start(rs232Dialog.portName())) {
        renderThread.runState.storeRelease(0);
        return;
    }
    renderThread.runState.storeRelease(1);
    renderThread.restartWait();
}

void KOLVANE::preparePublishing()
{
    const MqttConfigResult config = enginepublishing::settingsFor({}, rs232Dialog.portName());
    if (!config.ok()) {
        appendToMonitor(QStringLiteral("==> Publication MQTT impossible : ") + config.error);
        return;
    }
    // The same settings keep the same connection from one start to the next.
    if (!config.settings) {
        m_publisher.reset();
        return;
    }
    if (m_publisher && m_publisher->settings().toString() == config.settings->toString()
        && m_publisher->settings().password == config.settings->password)
        return;
    m_publisher.reset();
    m_publisher = enginepublishing::publish(engine, *config.settings,
                                            [this](const QString &line) { appendToMonitor(line); });
}

PendingRequests KOLVANE::takeRequests()
{
    PendingRequests requests;
    if (maDialog.requestedMode == 1 || maDialog.requestedMode == 2)
        requests.mode
                = maDialog.requestedMode == 1 ? OperatingMode::Automatic : OperatingMode::Manual;
    maDialog.requestedMode = 0;
    if (tspDialog.requestPending != 0)
        requests.setpoint = tspDialog.requestedValue;
    tspDialog.requestPending = 0;
    if (topDialog.requestPending != 0)
        requests.output = topDialog.requestedValue;
    topDialog.requestPending = 0;
    return requests;
}

void KOLVANE::runMeasurementCycle()
{
    engine.runCycle(takeRequests());
}

void KOLVANE::showStart(const QDateTime &start, const QString &logFileName)
{
    trendTab->startLive(start, logFileName);
    ui.lineEdit_1_5->setText(start.toString(datafiles::startDatePattern));
    ui.lineEdit_1_6->setText(start.toString(datafiles::startTimePattern));
    ui.textEdit_1_1->insertPlainText(QStringLiteral("./") + logFileName + QLatin1Char('\n'));
    ui.textEdit_1_1->insertPlainText(QStringLiteral("./") + datafiles::snapshotPath);
    m_dataFileLabel->clear();
}

void KOLVANE::showReading(const QDateTime &when, qint32 cycle, const Reading &reading)
{
    ui.lineEdit_1_8->setText(QString::number(cycle));
    ui.lineEdit_1_1->setText(textOf(reading.processValue));
    ui.lineEdit_1_3->setText(textOf(reading.targetSetpoint));
    ui.lineEdit_1_2->setText(textOf(reading.targetOutput));
    ui.lineEdit_1_4->setText(textOf(reading.mode));
    ui.lineEdit_1_7->setText(when.toString(datafiles::shownStampPattern));
    tspDialog.offerCurrent(reading.targetSetpoint);
    topDialog.offerCurrent(reading.targetOutput);
}

QString KOLVANE::healthText() const
{
    const LinkHealth &h = link.health();
    QString state;
    switch (link.state()) {
    case ControllerLink::State::Closed:
        state = QStringLiteral("Non connecté");
        break;
    case ControllerLink::State::Open:
        state = link.controllerSilent() ? QStringLiteral("Régulateur muet")
                                        : QStringLiteral("Connecté");
        break;
    case ControllerLink::State::Lost:
        state = QStringLiteral("Liaison perdue depuis ")
                + link.lostSince().toString(datafiles::startTimePattern);
        break;
    }
    return state + QStringLiteral(" · ") + h.summary();
}

void KOLVANE::showHealth()
{
    m_healthLabel->setStatus(link.status(), healthText());
}
