/*
 * Builds and runs the one-number form on top of setupForm, with texts and limits taken from a
 * ValueRequestKind. setupUi creates the field first, then the refusal, range and note labels
 * around it. An entry is judged by the spin box's reading(), which takeEntry turns into either a
 * number or a visible refusal, and the next edit of the text hides that refusal.
 */
#include "dialogs/valuerequestform.h"

#include "dialogs/formbuild.h"
#include "dialogs/valueentry.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPushButton>

void Ui_ValueRequest::setupUi(QDialog *dialog, const ValueRequestKind &kind)
{
    // Kept as a pointer and read again by retranslateUi and setRange, so the kind must outlive the
    // form.
    m_kind = &kind;
    setupForm(
            dialog, kind.context,
            [this, &kind](QFrame *panel) {
                // Minimum 0, 2 decimals, step 1 and value 0 are the spin box's own.
                m_entrySpinBox = formbuild::field<EntrySpinBox>(panel, "doubleSpinBox");
                m_entrySpinBox->setMaximum(kind.maximum);
                doubleSpinBox = m_entrySpinBox;
                return doubleSpinBox;
            },
            [this, dialog] { retranslateUi(dialog); });

    label_refusal
            = formbuild::newChild<QLabel>(dialog, "label_refusal", formbuild::pointSizeFont(12));
    QPalette palette = label_refusal->palette();
    palette.setColor(QPalette::WindowText, QColor(170, 0, 0));
    label_refusal->setPalette(palette);
    label_refusal->hide();
    gridLayout->addWidget(label_refusal, 2, 0, 1, 1);

    label_range = formbuild::newChild<QLabel>(frame, "label_range");
    gridLayout1->addWidget(label_range, 0, 2, 1, 1);
    // Needs both the spin box and label_range, as it writes to each.
    setRange(0.0, kind.maximum);
    if (kind.note) {
        label_note = formbuild::newChild<QLabel>(dialog, "label_note");
        label_note->setText(QCoreApplication::translate(kind.context, kind.note));
        gridLayout->addWidget(label_note, 3, 0, 1, 1);
    }
    // Grows the dialog but never shrinks it: 300x200 with a hint of 340x180 becomes 340x200.
    dialog->resize(dialog->size().expandedTo(dialog->minimumSizeHint()));
    // The refusal is about the entry that was refused, not the next one.
    QObject::connect(m_entrySpinBox->entryEdit(), &QLineEdit::textChanged, label_refusal,
                     &QLabel::hide);
}

void Ui_ValueRequest::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate(m_kind->context, m_kind->windowTitle));
    label_2->setText(QCoreApplication::translate(m_kind->context, m_kind->label));
    formbuild::fitCaption(label_2, captionWidth);
    pushButton_rs232->setText(
            QCoreApplication::translate(m_kind->context, "Sauver et fermer la fenêtre"));
}

void Ui_ValueRequest::setRange(double minimum, double maximum)
{
    m_entrySpinBox->setRange(minimum, maximum);
    label_range->setText(QStringLiteral("%1, de %2 à %3")
                                 .arg(QString::fromUtf8(m_kind->unit), QLocale().toString(minimum),
                                      QLocale().toString(maximum)));
}

std::optional<double> Ui_ValueRequest::takeEntry()
{
    const valueentry::Reading reading = m_entrySpinBox->reading();
    label_refusal->setText(reading.refusal);
    // An accepted reading hides the line again, so a refusal cannot outlast the entry that
    // replaced it.
    label_refusal->setVisible(!reading.value);
    return reading.value;
}
