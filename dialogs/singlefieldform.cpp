/*
 * Lays out the shared form of the one-field dialogs: the caller supplies the object name, the
 * field and the texts, and gets the button, the panel and the caption set up around them.
 */
#include "dialogs/singlefieldform.h"

#include "dialogs/formbuild.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

void Ui_SingleFieldForm::setupForm(QDialog *dialog, const char *name,
                                   const std::function<QWidget *(QFrame *panel)> &makeField,
                                   const std::function<void()> &retranslate)
{
    using namespace formbuild;
    dialog->setObjectName(name);

    gridLayout = grid(dialog, "gridLayout", 6, 9);
    frame = raisedPanel(dialog, "frame");
    gridLayout1 = grid(frame, "gridLayout1", 6, 9);

    vboxLayout = vbox("vboxLayout", 6, 0);
    // The field is created before the button, so Tab reaches it first although the button stands
    // above.
    vboxLayout->addWidget(makeField(frame));
    gridLayout1->addLayout(vboxLayout, 0, 1, 1, 1);

    vboxLayout1 = vbox("vboxLayout1", 6, 0);
    label_2 = caption(frame, "label_2", captionWidth);
    vboxLayout1->addWidget(label_2);
    gridLayout1->addLayout(vboxLayout1, 0, 0, 1, 1);

    gridLayout->addWidget(frame, 1, 0, 1, 1);

    pushButton_rs232 = saveButton(dialog, "pushButton_rs232");
    gridLayout->addWidget(pushButton_rs232, 0, 0, 1, 1);

    retranslate();

    dialog->resize(QSize(400, 121).expandedTo(dialog->minimumSizeHint()));

    // Runs last, when the children it matches by object name exist.
    QMetaObject::connectSlotsByName(dialog);
}
