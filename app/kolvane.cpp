#include "app/kolvane.h"

#include "alarmview/alarmsdialog.h"
#include "alarmview/alarmview.h"
#include "app/linkindicator.h"
#include "programtab/programtab.h"
#include "settings/linesettingsfile.h"
#include "trend/trendtab.h"

#include <QByteArray>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTextDocument>
#include <QTextEdit>

KOLVANE::KOLVANE(QWidget *parent) : QMainWindow(parent)
{
    ui.setupUi(this);
    // The trend is a page of its own after the form's two.
    trendTab = new TrendTab;
    trendTab->setObjectName(QStringLiteral("tab_courbes"));
    ui.tabWidget->addTab(trendTab, QStringLiteral("Courbes"));
    setUpPrograms();

    // A week-long run must not keep every trace line: a failing disk adds
    // two a cycle. The oldest go first.
    ui.textEdit_2_1->document()->setMaximumBlockCount(monitorLineLimit);

    const auto toMonitor = [this](const QString &text) { appendToMonitor(text); };
    rs232Dialog.reportError = toMonitor;
    parametresDialog.reportError = toMonitor;
    // The instrument's setpoints, from config_liaison.ini (the RS232 dialog
    // reports what the file has wrong).
    const linesettingsfile::SetpointLimits limits = linesettingsfile::read().limits;
    tspDialog.ui.setRange(limits.minimum, limits.maximum);
    programTab->setSetpointLimits(limits);

    m_healthLabel = new LinkIndicator(this);
    m_dataFileLabel = new QLabel(this);
    m_dataFileLabel->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
    statusBar()->addWidget(m_healthLabel, 1);
    statusBar()->addPermanentWidget(m_dataFileLabel);
    buildHighWordTable();
    connectSession();
    setUpKeys();
    showHealth();

    // The alarms run in the session, read again at each start; the banner
    // sits above the tabs, the count in the status bar.
    alarmView = new AlarmView(this, trendTab->chart());
    alarmView->dialog()->setSetpointLimits(limits);
    // On a bus, the chosen controller's (setUpBus).
    setUpBus();
    if (m_controllers.isEmpty())
        alarmView->attach(alarmPart, parts.alarmConfig, parts.safetyCut);
}

// The session's destructor stops its pacing and its thread: the running
// acquisition, if any, ends there with its journal's last line.
KOLVANE::~KOLVANE() = default;

void KOLVANE::closeEvent(QCloseEvent *event)
{
    if (session.isAcquiring() && !askBeforeQuitting()) {
        event->ignore();
        return;
    }
    appendToMonitor(session.link().closingSummary());
    QMainWindow::closeEvent(event);
    // The dialogs are windows of their own: one left open must not keep the
    // program, its acquisition and its port alive without the main window.
    if (event->isAccepted())
        QCoreApplication::quit();
}

void KOLVANE::appendToMonitor(const QString &text)
{
    // The monitor shows what a byte-wide trace would: characters beyond
    // Latin-1 degrade and a zero byte ends the line there.
    QByteArray bytes = text.toLatin1();
    bytes.append('\n');
    ui.textEdit_2_1->insertPlainText(QString::fromLatin1(bytes.constData()));
}

qint32 KOLVANE::measurementDelay() const
{
    return parametresDialog.measurementDelay();
}

void KOLVANE::runMeasurementCycle()
{
    session.runMeasurementCycle();
}

void KOLVANE::on_pushButton_1_1_clicked()
{
    rs232Dialog.show();
}

void KOLVANE::on_pushButton_1_2_clicked()
{
    parametresDialog.show();
}

void KOLVANE::on_pushButton_clicked()
{
    tspDialog.show();
}

void KOLVANE::on_pushButton_2_clicked()
{
    topDialog.show();
}

void KOLVANE::on_pushButton_3_clicked()
{
    maDialog.show();
}
