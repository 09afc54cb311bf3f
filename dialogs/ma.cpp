#include "dialogs/ma.h"

#include "dialogs/formfont.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

void Ui_MA::setupUi(QDialog *dialog)
{
    dialog->setObjectName("MA");

    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(9, 9, 9, 9);

    frame = new QFrame(dialog);
    frame->setObjectName("frame");
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);

    gridLayout1 = new QGridLayout(frame);
    gridLayout1->setObjectName("gridLayout1");
    gridLayout1->setSpacing(6);
    gridLayout1->setContentsMargins(9, 9, 9, 9);

    vboxLayout = new QVBoxLayout();
    vboxLayout->setObjectName("vboxLayout");
    vboxLayout->setSpacing(6);
    vboxLayout->setContentsMargins(0, 0, 0, 0);
    comboBox = new QComboBox(frame);
    comboBox->setObjectName("comboBox");
    comboBox->setFont(pointSizeFont(14));
    vboxLayout->addWidget(comboBox);
    gridLayout1->addLayout(vboxLayout, 0, 1, 1, 1);

    vboxLayout1 = new QVBoxLayout();
    vboxLayout1->setObjectName("vboxLayout1");
    vboxLayout1->setSpacing(6);
    vboxLayout1->setContentsMargins(0, 0, 0, 0);
    label_2 = new QLabel(frame);
    label_2->setObjectName("label_2");
    label_2->setMinimumSize(QSize(200, 0));
    label_2->setFont(pointSizeFont(14));
    vboxLayout1->addWidget(label_2);
    gridLayout1->addLayout(vboxLayout1, 0, 0, 1, 1);

    gridLayout->addWidget(frame, 1, 0, 1, 1);

    pushButton_rs232 = new QPushButton(dialog);
    pushButton_rs232->setObjectName("pushButton_rs232");
    pushButton_rs232->setFont(pointSizeFont(20));
    gridLayout->addWidget(pushButton_rs232, 0, 0, 1, 1);

    retranslateUi(dialog);

    dialog->resize(QSize(400, 121).expandedTo(dialog->minimumSizeHint()));

    QMetaObject::connectSlotsByName(dialog);
}

void Ui_MA::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("MA", "Configuration du mode"));
    comboBox->clear();
    comboBox->addItem(QCoreApplication::translate("MA", "Automatique"));
    comboBox->addItem(QCoreApplication::translate("MA", "Manuel"));
    label_2->setText(QCoreApplication::translate("MA", "Mode"));
    pushButton_rs232->setText(QCoreApplication::translate("MA", "Sauver et fermer la fenêtre"));
}

MA::MA(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
}

void MA::on_pushButton_rs232_clicked()
{
    hide();
    // Compared with the untranslated texts: a translated item would make no
    // request rather than the wrong one.
    const QString choice = ui.comboBox->currentText();
    if (choice == QLatin1String("Automatique"))
        requestedMode = 1;
    else if (choice == QLatin1String("Manuel"))
        requestedMode = 2;
}
