/*
 * Shows three text fields filled from an earlier load and hands back what they hold. The caller
 * gets the starting values from lastLoad(), runs the dialog and reads load() once it was accepted;
 * load() itself does not look at how the dialog was closed.
 */
#include "programtab/loaddialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LoadDialog::LoadDialog(const runrecord::Load &last, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("loadDialog"));
    setWindowTitle(QStringLiteral("Charge du cycle"));
    auto layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Ce qui est enregistré avec le cycle :"), this));
    auto form = new QFormLayout;
    // Adds one labelled row. It captures the form by reference and is used only while the
    // constructor runs.
    const auto field = [&](const QString &label, const char *name, const QString &value) {
        auto edit = new QLineEdit(value, this);
        edit->setObjectName(QString::fromLatin1(name));
        // A journal line and a report cell, not a document.
        edit->setMaxLength(120);
        edit->setMinimumWidth(260);
        form->addRow(label, edit);
        return edit;
    };
    m_charge = field(QStringLiteral("Charge :"), "chargeEdit", last.charge);
    m_lot = field(QStringLiteral("Lot :"), "lotEdit", last.lot);
    m_operator = field(QStringLiteral("Opérateur :"), "operatorEdit", last.operatorName);
    layout->addLayout(form);
    auto buttons = new QDialogButtonBox(this);
    QPushButton *start
            = buttons->addButton(QStringLiteral("Démarrer"), QDialogButtonBox::AcceptRole);
    start->setObjectName(QStringLiteral("loadStartButton"));
    // Enter in a field starts the cycle, so values kept from the last run need no click.
    start->setDefault(true);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_charge->setFocus();
}

runrecord::Load LoadDialog::load() const
{
    // simplified() trims the ends and joins inner blanks: "  A  12 " becomes "A 12". The braces
    // fill Load by position, so the order has to follow its members.
    return {m_charge->text().simplified(), m_lot->text().simplified(),
            m_operator->text().simplified()};
}

runrecord::Load LoadDialog::lastLoad(const QString &runs)
{
    const QString folder = runrecord::latestRun(runs);
    if (folder.isEmpty())
        return {};
    QString error;
    // An unreadable record is treated like no record: the message is dropped and the fields start
    // empty, so that a damaged old run does not hinder a new one.
    const std::optional<runrecord::RunRecord> record = runrecord::load(folder, &error);
    return record ? record->load : runrecord::Load{};
}
