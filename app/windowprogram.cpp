#include "app/kolvane.h"

#include "program/programpart.h"
#include "program/savedrun.h"
#include "programtab/programtab.h"
#include "programtab/programtrendfeed.h"
#include "trend/trendchart.h"
#include "trend/trendtab.h"
#include "trend/trendoverlays.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

void KOLVANE::setUpPrograms()
{
    programTab = new ProgramTab;
    programTab->setObjectName(QStringLiteral("tab_programme"));
    // The editor and its profile side by side are wider than the form: the
    // page scrolls rather than widen the window beyond its design size.
    auto page = new QScrollArea;
    page->setFrameShape(QFrame::NoFrame);
    page->setWidgetResizable(true);
    page->setWidget(programTab);
    ui.tabWidget->addTab(page, QStringLiteral("Programme"));
    auto feed = new ProgramTrendFeed(new TrendOverlays(trendTab->chart()), this);

    programPart = new ProgramPart;
    session.addPart(programPart);
    connect(programTab, &ProgramTab::startRequested, programPart, &ProgramPart::startProgram,
            Qt::QueuedConnection);
    connect(programTab, &ProgramTab::suspendRequested, programPart, &ProgramPart::suspendProgram,
            Qt::QueuedConnection);
    connect(programTab, &ProgramTab::resumeRequested, programPart, &ProgramPart::resumeProgram,
            Qt::QueuedConnection);
    connect(programTab, &ProgramTab::skipRequested, programPart, &ProgramPart::skipSegment,
            Qt::QueuedConnection);
    connect(programTab, &ProgramTab::stopRequested, programPart, &ProgramPart::stopProgram,
            Qt::QueuedConnection);
    connect(programPart, &ProgramPart::statusChanged, programTab, &ProgramTab::setStatus);
    connect(programPart, &ProgramPart::statusChanged, feed, &ProgramTrendFeed::update);
    connect(&session, &AcquisitionSession::readingTaken, programTab,
            [this](const QDateTime &when, qint64, qint32, const Reading &reading) {
                if (reading.processValue.isValid())
                    programTab->setProcessValue(reading.processValue.number, when);
            });
    // Asked once the window is up, not while it is being built.
    QTimer::singleShot(0, this, &KOLVANE::offerProgramResume);
}

void KOLVANE::offerProgramResume()
{
    QString error;
    std::optional<program::SavedRun> run
            = ProgramPart::interruptedRun(program::savedRunPath, &error);
    if (!error.isEmpty())
        appendToMonitor(QStringLiteral("==> ") + error);
    if (!run)
        return;
    programTab->setProgram(run->program);
    QMessageBox question(QMessageBox::Question, QStringLiteral("Programme interrompu"),
                         QStringLiteral("Reprendre le programme « %1 » au segment %2 ?")
                                 .arg(run->program.name)
                                 .arg(run->state.segment + 1),
                         QMessageBox::NoButton, this);
    question.setObjectName(QStringLiteral("programResumeQuestion"));
    QPushButton *resume = question.addButton(QStringLiteral("Reprendre"), QMessageBox::YesRole);
    question.addButton(QStringLiteral("Abandonner"), QMessageBox::NoRole);
    question.setDefaultButton(resume);
    question.exec();
    if (question.clickedButton() == resume) {
        // Taken up at the acquisition's first cycle, where the process is
        // measured again.
        QMetaObject::invokeMethod(programPart, &ProgramPart::resumeSaved, Qt::QueuedConnection);
        appendToMonitor(QStringLiteral("==> Le programme « %1 » reprendra au segment %2 dès le "
                                       "démarrage de l'acquisition.")
                                .arg(run->program.name)
                                .arg(run->state.segment + 1));
        return;
    }
    // Abandoned: it is not asked again.
    run->stopped = true;
    if (!program::saveRun(*run, program::savedRunPath, &error))
        appendToMonitor(QStringLiteral("==> ") + error);
}
