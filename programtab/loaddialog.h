#pragma once

#include "record/runrecord.h"

#include <QDialog>

class QLineEdit;

// Asked when a program starts: what is in the furnace, its lot and who runs
// it, filled with the last run's. Kept in the run's record and journaled.
class LoadDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoadDialog(const runrecord::Load &last, QWidget *parent = nullptr);

    runrecord::Load load() const;

    // The load of the newest run of data/runs/, or nothing set.
    static runrecord::Load lastLoad(const QString &runs = runrecord::runsFolder);

private:
    QLineEdit *m_charge = nullptr;
    QLineEdit *m_lot = nullptr;
    QLineEdit *m_operator = nullptr;
};
