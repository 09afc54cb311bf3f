/*
 * Builds the window that edits the delay between measurements and keeps that delay ready for
 * another thread. The form is laid out first with the default delay, then a note on the minimum is
 * added, and the first line of the settings file, if one can be read, replaces the default. From
 * then on each change of the field's text refreshes an atomic copy, which is what
 * measurementDelay() returns. The save button only writes the text to disk; the copy already
 * follows it.
 */
#include "dialogs/parametres.h"

#include "dialogs/formbuild.h"
#include "acquisition/datafiles.h"
#include "settings/settingsfile.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>

namespace {
constexpr int captionWidth = 350;
}

void Ui_PARAMETRES::setupUi(QDialog *dialog)
{
    using namespace formbuild;
    dialog->setObjectName("PARAMETRES");
    setSizePolicy(dialog, QSizePolicy::Preferred, QSizePolicy::Preferred);

    gridLayout = grid(dialog, "gridLayout", 6, 9);

    frame_2 = raisedPanel(dialog, "frame_2");
    setSizePolicy(frame_2, QSizePolicy::Preferred, QSizePolicy::Maximum);
    gridLayout1 = grid(frame_2, "gridLayout1", 6, 9);

    hboxLayout = hbox("hboxLayout", 3, 3);
    label_7 = caption(frame_2, "label_7", captionWidth);
    hboxLayout->addWidget(label_7);
    lineEdit = field<QLineEdit>(frame_2, "lineEdit");
    hboxLayout->addWidget(lineEdit);

    gridLayout1->addLayout(hboxLayout, 0, 0, 1, 1);
    gridLayout->addWidget(frame_2, 1, 0, 1, 1);

    pushButton = saveButton(dialog, "pushButton");
    gridLayout->addWidget(pushButton, 0, 0, 1, 1);

    spacerBelowFrame = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    gridLayout->addItem(spacerBelowFrame, 2, 0, 1, 1);

    // Texts come before the resize: minimumSizeHint() can only make room for captions that are
    // already set.
    retranslateUi(dialog);

    dialog->resize(QSize(499, 179).expandedTo(dialog->minimumSizeHint()));

    // Binds on_pushButton_clicked() through the object name "pushButton"; renaming either one
    // alone leaves the button without its slot.
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_PARAMETRES::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("PARAMETRES", "Paramètres de la mesure"));
    label_7->setText(
            QCoreApplication::translate("PARAMETRES", "Délai entre chaque mesure (secondes)"));
    formbuild::fitCaption(label_7, captionWidth);
    lineEdit->setText(QCoreApplication::translate("PARAMETRES", settingsfile::defaultDelayText));
    pushButton->setText(QCoreApplication::translate("PARAMETRES", "Sauver et fermer la fenêtre"));
}

PARAMETRES::PARAMETRES(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
    m_minimumNote = new QLabel(
            QStringLiteral(
                    "%1 s au minimum : un délai plus court donne une mesure toutes les %1 s.")
                    .arg(settingsfile::shortestDelay),
            ui.frame_2);
    m_minimumNote->setObjectName(QStringLiteral("label_minimum"));
    m_minimumNote->setWordWrap(true);
    ui.gridLayout1->addWidget(m_minimumNote, 1, 0, 1, 1);
    // setupUi() sized the window before the note existed, so it is grown again to fit it.
    resize(size().expandedTo(minimumSizeHint()));
    // setupUi() put the default text in before textChanged was connected. Without this call the
    // copy would stay at 0 when no file is read, or when the stored number equals the default.
    refreshMeasurementDelay(ui.lineEdit->text());
    connect(ui.lineEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { refreshMeasurementDelay(text); });

    // The field shows the stored number as converted, so "007" reads 7 and
    // a line that is no number reads 0.
    if (const auto line = settingsfile::readFirstLine(settingsfile::parametresPath))
        ui.lineEdit->setText(QString::number(line->toInt(nullptr, 10)));
    // The owner sets reportError once the dialog is built: the line waits
    // for the event loop.
    if (settingsfile::isIgnored(settingsfile::parametresPath))
        QTimer::singleShot(0, this, [this] {
            if (reportError)
                reportError(settingsfile::ignoredReport(settingsfile::parametresPath));
        });
}

qint32 PARAMETRES::measurementDelay() const
{
    return m_measurementDelay.loadRelaxed();
}

// Text that is no number, an empty field included, converts to 0 here and so turns the note red,
// like a delay typed too short.
void PARAMETRES::refreshMeasurementDelay(const QString &text)
{
    m_measurementDelay.storeRelaxed(settingsfile::measurementDelayFromText(text));
    // The pace never goes below the shortest delay: a shorter one typed is
    // said to be so.
    m_minimumNote->setStyleSheet(text.toInt(nullptr, 10) < settingsfile::shortestDelay
                                         ? QStringLiteral("color: #b00000; font-weight: bold")
                                         : QStringLiteral("color: #505050"));
}

// A failed write is reported but changes nothing else: the typed delay is already in effect.
void PARAMETRES::on_pushButton_clicked()
{
    hide();
    if (!settingsfile::saveLine(settingsfile::parametresPath, ui.lineEdit->text()) && reportError)
        reportError(datafiles::writeErrorLine(settingsfile::parametresPath));
}
