#pragma once

#include "link/controllerlink.h"
#include "link/reading.h"
#include "settings/controllersfile.h"

#include <QList>
#include <QString>
#include <QWidget>

class QTableWidget;

// The "Bus" tab: one row per controller of the bus (name, caption, PV,
// working setpoint, mode, output, link, program, unacknowledged alarms),
// each tinted by its link's state as the status bar is; a click chooses the
// controller the rest of the window acts on. Only shown with two or more
// controllers.
class BusTab : public QWidget
{
    Q_OBJECT
public:
    enum Column {
        NameColumn,
        CaptionColumn,
        PvColumn,
        WorkingSetpointColumn,
        ModeColumn,
        OutputColumn,
        LinkColumn,
        ProgramColumn,
        AlarmsColumn,
        ColumnCount
    };

    explicit BusTab(QWidget *parent = nullptr);

    void setControllers(const QList<BusController> &controllers);
    int count() const;
    void setReading(int index, const Reading &reading);
    void setLink(int index, LinkStatus status, const QString &text);
    // text: short, so that the row fits the window; toolTip: the whole of it.
    void setProgram(int index, const QString &text, const QString &toolTip = {});
    void setUnacknowledgedAlarms(int index, int count);
    // The chosen row, marked; no signal.
    void setCurrent(int index);
    int current() const { return m_current; }

    QString cellText(int index, Column column) const;
    QTableWidget *table() const { return m_table; }

signals:
    void controllerChosen(int index);

private:
    void setCell(int index, Column column, const QString &text);
    void tint(int index);

    QTableWidget *m_table = nullptr;
    QList<LinkStatus> m_status;
    int m_current = -1;
};
