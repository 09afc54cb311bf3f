// The window's side of an acquisition: the start button, the cycle with the
// dialogs' requests, and the fields and status bar filled from the engine.
#include "app/kolvane.h"

#include "acquisition/datafiles.h"
#include "app/linkindicator.h"
#include "app/startfailure.h"
#include "mqtt/enginepublishing.h"
#include "trend/trendtab.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTextEdit>

// Wires the session to the window. The delay and the requests are pulled by the session through
// the two sources; the rest is pushed to the window by signals. The form and m_dataFileLabel must
// exist before this call, because their pointers are taken here, while trendTab is looked up only
// when a signal arrives.
void KOLVANE::connectSession()
{
    session.setDelaySource([this] { return parametresDialog.measurementDelay(); });
    session.setRequestSource([this] { return takeRequests(); });
    connect(&session, &AcquisitionSession::trace, this, &KOLVANE::appendToMonitor);
    connect(&session, &AcquisitionSession::detail, this, &KOLVANE::appendToMonitor);
    connect(&session, &AcquisitionSession::started, this, &KOLVANE::showStart);
    connect(&session, &AcquisitionSession::readingTaken, this,
            [this](const QDateTime &when, qint64, qint32 cycle, const Reading &reading) {
                showReading(when, cycle, reading);
                trendTab->addReading(when, reading);
            });
    connect(&session, &AcquisitionSession::requestWritten, this,
            [this](const QDateTime &when, qint32, const RequestResult &result) {
                trendTab->addRequest(when, result);
            });
    connect(&session, &AcquisitionSession::journaled, this,
            [this](const journal::Event &event) { trendTab->addEvent(event); });
    connect(&session, &AcquisitionSession::linkChanged, this, &KOLVANE::showHealth);
    connect(&session, &AcquisitionSession::dataFileNotWritten, this, [this](const QString &path) {
        m_dataFileLabel->setText(QStringLiteral("Erreur d'écriture : ") + path);
    });
    // A write error stays on the label until the files are written again or a new start clears it.
    connect(&session, &AcquisitionSession::dataFilesWritten, m_dataFileLabel, &QLabel::clear);

    // The central widget owns the banner. No member points to it: the connections below are all
    // that drive it.
    auto failure = new StartFailureBanner(statusBar(), ui.centralwidget);
    ui.gridLayout->addWidget(failure, 1, 0, 1, 1);
    connect(&session, &AcquisitionSession::startFailed, failure, &StartFailureBanner::showFailure);
    connect(&session, &AcquisitionSession::started, failure, &StartFailureBanner::dismiss);
    // The banner's button takes the same path as the form's own RS232 button.
    connect(failure, &StartFailureBanner::rs232Requested, this,
            &KOLVANE::on_pushButton_1_1_clicked);
}

// Starts at once when idle, and asks first during a run. Stop and Cancel return from inside the
// switch; NewAcquisition breaks out of it to the start below. The old run is not stopped here, so
// session.start is called while it is still acquiring.
void KOLVANE::on_pushButton_1_3_clicked()
{
    if (session.isAcquiring()) {
        switch (askWhileRunning()) {
        case RunningChoice::Stop:
            session.stop();
            return;
        case RunningChoice::Cancel:
            return;
        case RunningChoice::NewAcquisition:
            break;
        }
    }
    startAcquisition();
}

// F5 is "Démarrage"; Shift+F5 stops after the question "Démarrage" asks
// during a run; Ctrl+Q closes, with its own question. Shortcuts of the
// window, so that they work from any of its tabs.
void KOLVANE::setUpKeys()
{
    auto start = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(start, &QShortcut::activated, this, &KOLVANE::on_pushButton_1_3_clicked);
    auto stop = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5), this);
    connect(stop, &QShortcut::activated, this, &KOLVANE::stopFromKeyboard);
    auto quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    // The form fixes the buttons' texts and tips: they take Alt+letter keys
    // of their own (listed in the README) rather than an "&" in their text.
    const struct
    {
        QPushButton *button;
        Qt::Key key;
    } keys[] = {{ui.pushButton_1_1, Qt::Key_C},
                {ui.pushButton_1_2, Qt::Key_P},
                {ui.pushButton, Qt::Key_S},
                {ui.pushButton_2, Qt::Key_U},
                {ui.pushButton_3, Qt::Key_M}};
    // This has to come after the last setText on these buttons: setText replaces a button's
    // shortcut with the one its text defines, or clears it when there is no "&".
    for (const auto &k : keys)
        k.button->setShortcut(QKeySequence(Qt::ALT | k.key));
}

// Differs from the start button only when nothing runs: the button then starts an acquisition,
// this key does nothing. During a run both ask the same question and act alike on the answer.
void KOLVANE::stopFromKeyboard()
{
    if (!session.isAcquiring())
        return;
    switch (askWhileRunning()) {
    case RunningChoice::Stop:
        session.stop();
        return;
    case RunningChoice::Cancel:
        return;
    case RunningChoice::NewAcquisition:
        startAcquisition();
        return;
    }
}

// Collects the settings afresh, so a port or line setting changed in the dialog counts from the
// next start. The text is cleared first, before the bus file errors or a publishing error are
// reported.
void KOLVANE::startAcquisition()
{
    ui.textEdit_2_1->clear();
    // A bus file refused whole starts nothing: which controller is which
    // cannot be guessed.
    if (!m_controllersErrors.isEmpty()) {
        for (const QString &error : m_controllersErrors)
            appendToMonitor(QStringLiteral("==> ") + error);
        return;
    }
    // The initialisers go by position and are evaluated from left to right, so a publishing error
    // is reported before the session is started.
    SessionSettings settings{rs232Dialog.portName(), publishingSettings(),
                             rs232Dialog.lineSettings()};
    // Empty unless the file describes a bus, since setUpBus fills the list only then.
    settings.controllers = m_controllers;
    // The address from a file with a single section wins over the one in the RS232 dialog, which
    // is why it is written after the line settings are in place.
    if (m_singleAddress)
        settings.line.address = *m_singleAddress;
    session.start(settings);
}

// Only asks; the callers act on the answer. Cancel is both the default and the escape button, so
// Enter, Escape or closing the box leaves the run as it is. exec runs an event loop of its own, so
// the window's timers and signals are still served while the question is open.
KOLVANE::RunningChoice KOLVANE::askWhileRunning()
{
    QMessageBox box(
            QMessageBox::Question, QStringLiteral("Acquisition en cours"),
            QStringLiteral("Une acquisition est en cours dans %1.").arg(session.logFileName()),
            QMessageBox::NoButton, this);
    QPushButton *stop = box.addButton(QStringLiteral("Arrêter"), QMessageBox::DestructiveRole);
    QPushButton *fresh
            = box.addButton(QStringLiteral("Nouvelle acquisition"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == stop)
        return RunningChoice::Stop;
    if (box.clickedButton() == fresh)
        return RunningChoice::NewAcquisition;
    return RunningChoice::Cancel;
}

// True only for "Quitter". Nothing is stopped here: that is left to the caller.
bool KOLVANE::askBeforeQuitting()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Acquisition en cours"),
                    QStringLiteral("Quitter arrête l'acquisition en cours."), QMessageBox::NoButton,
                    this);
    QPushButton *quit = box.addButton(QStringLiteral("Quitter"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == quit;
}

// An invalid configuration does not prevent a start. It is reported, and startAcquisition goes on
// with no publishing settings.
std::optional<MqttSettings> KOLVANE::publishingSettings()
{
    const MqttConfigResult config = enginepublishing::settingsFor({}, rs232Dialog.portName());
    if (!config.ok()) {
        appendToMonitor(QStringLiteral("==> Publication MQTT impossible : ") + config.error);
        return std::nullopt;
    }
    return config.settings;
}

// Hands over what the dialogs have asked for and clears it in the same call, so a request is given
// out once. With mode 2 and a setpoint of 850 pending, one call returns Manual and 850 and leaves
// the output unset; the next returns nothing unless the operator has asked again.
PendingRequests KOLVANE::takeRequests()
{
    PendingRequests requests;
    // 1 asks for automatic and 2 for manual. Another value asks for nothing, and is reset to 0
    // like the rest.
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

// Clears the last run's write error and shows the new start. With a single controller the trend
// also begins here, ahead of the readings that readingTaken adds to it.
void KOLVANE::showStart(const QDateTime &start, const QString &logFileName)
{
    ui.lineEdit_1_5->setText(start.toString(datafiles::startDatePattern));
    ui.lineEdit_1_6->setText(start.toString(datafiles::startTimePattern));
    m_dataFileLabel->clear();
    // On a bus, the chosen controller's files, with its start reading.
    if (busTab)
        return;
    trendTab->startLive(start, logFileName);
    ui.textEdit_1_1->insertPlainText(QStringLiteral("./") + logFileName + QLatin1Char('\n'));
    ui.textEdit_1_1->insertPlainText(QStringLiteral("./") + datafiles::snapshotPath);
}

// Fills the main page and the two dialogs from one reading. selectController also passes a kept
// reading through here, so the time shown is the reading's own and not the present one.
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
    return session.link().text();
}

// While a bus is idle no cycles come to set the label, so the session's own link state is shown
// then.
void KOLVANE::showHealth()
{
    // On a bus the status bar is the chosen controller's, set with its cycles.
    if (busTab && session.isAcquiring())
        return;
    m_healthLabel->setStatus(session.link().status, healthText());
}
