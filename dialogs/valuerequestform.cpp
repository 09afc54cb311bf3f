#include "dialogs/valuerequestform.h"

#include "dialogs/formfont.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

void Ui_ValueRequest::setupUi(QDialog *dialog, const ValueRequestKind &kind)
{
    m_kind = &kind;
    dialog->setObjectName(kind.context);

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
    // Minimum 0, 2 decimals, step 1 and value 0 are the spin box's own.
    doubleSpinBox = new QDoubleSpinBox(frame);
    doubleSpinBox->setObjectName("doubleSpinBox");
    doubleSpinBox->setFont(pointSizeFont(14));
    doubleSpinBox->setMaximum(kind.maximum);
    vboxLayout->addWidget(doubleSpinBox);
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

void Ui_ValueRequest::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate(m_kind->context, m_kind->windowTitle));
    label_2->setText(QCoreApplication::translate(m_kind->context, m_kind->label));
    pushButton_rs232->setText(
            QCoreApplication::translate(m_kind->context, "Sauver et fermer la fenêtre"));
}
