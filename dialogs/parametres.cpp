#include "dialogs/parametres.h"

#include "dialogs/formfont.h"
#include "dialogs/settingsfile.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

void Ui_PARAMETRES::setupUi(QDialog *dialog)
{
    dialog->setObjectName("PARAMETRES");
    QSizePolicy dialogPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    dialogPolicy.setHorizontalStretch(0);
    dialogPolicy.setVerticalStretch(0);
    dialogPolicy.setHeightForWidth(dialog->sizePolicy().hasHeightForWidth());
    dialog->setSizePolicy(dialogPolicy);

    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(9, 9, 9, 9);

    frame_2 = new QFrame(dialog);
    frame_2->setObjectName("frame_2");
    QSizePolicy framePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    framePolicy.setHorizontalStretch(0);
    framePolicy.setVerticalStretch(0);
    framePolicy.setHeightForWidth(frame_2->sizePolicy().hasHeightForWidth());
    frame_2->setSizePolicy(framePolicy);
    frame_2->setFrameShape(QFrame::StyledPanel);
    frame_2->setFrameShadow(QFrame::Raised);

    gridLayout1 = new QGridLayout(frame_2);
    gridLayout1->setObjectName("gridLayout1");
    gridLayout1->setSpacing(6);
    gridLayout1->setContentsMargins(9, 9, 9, 9);

    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName("hboxLayout");
    hboxLayout->setSpacing(3);
    hboxLayout->setContentsMargins(3, 3, 3, 3);

    label_7 = new QLabel(frame_2);
    label_7->setObjectName("label_7");
    label_7->setMinimumSize(QSize(350, 0));
    label_7->setFont(pointSizeFont(14));
    hboxLayout->addWidget(label_7);

    lineEdit = new QLineEdit(frame_2);
    lineEdit->setObjectName("lineEdit");
    lineEdit->setFont(pointSizeFont(14));
    hboxLayout->addWidget(lineEdit);

    gridLayout1->addLayout(hboxLayout, 0, 0, 1, 1);
    gridLayout->addWidget(frame_2, 1, 0, 1, 1);

    pushButton = new QPushButton(dialog);
    pushButton->setObjectName("pushButton");
    pushButton->setFont(pointSizeFont(20));
    gridLayout->addWidget(pushButton, 0, 0, 1, 1);

    spacerBelowFrame = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    gridLayout->addItem(spacerBelowFrame, 2, 0, 1, 1);

    retranslateUi(dialog);

    dialog->resize(QSize(499, 179).expandedTo(dialog->minimumSizeHint()));

    QMetaObject::connectSlotsByName(dialog);
}

void Ui_PARAMETRES::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("PARAMETRES", "Paramètres de la mesure"));
    label_7->setText(
            QCoreApplication::translate("PARAMETRES", "Délai entre chaque mesure (secondes)"));
    lineEdit->setText(QCoreApplication::translate("PARAMETRES", "60"));
    pushButton->setText(QCoreApplication::translate("PARAMETRES", "Sauver et fermer la fenêtre"));
}

PARAMETRES::PARAMETRES(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
    refreshMeasurementDelay(ui.lineEdit->text());
    connect(ui.lineEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { refreshMeasurementDelay(text); });

    // The field shows the stored number as converted, so "007" reads 7 and
    // a line that is no number reads 0.
    if (const auto line = settingsfile::readFirstLine(settingsfile::parametresPath))
        ui.lineEdit->setText(QString::number(line->toInt(nullptr, 10)));
}

qint32 PARAMETRES::measurementDelay() const
{
    return m_measurementDelay.loadRelaxed();
}

void PARAMETRES::refreshMeasurementDelay(const QString &text)
{
    m_measurementDelay.storeRelaxed(settingsfile::measurementDelayFromText(text));
}

void PARAMETRES::on_pushButton_clicked()
{
    hide();
    if (!settingsfile::saveLine(settingsfile::parametresPath, ui.lineEdit->text()) && reportError)
        reportError(QStringLiteral("==> Erreur d'écriture du fichier ")
                    + settingsfile::parametresPath);
}
