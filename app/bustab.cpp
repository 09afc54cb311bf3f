/*
 * Fills and updates a display-only table with one row per controller, the row number being the
 * index the setters take. setControllers has to run first: it creates an item for each cell and
 * sizes m_status, and the other setters then change those items through setCell. setLink also
 * records the state and recolours the whole row. A click marks the row and emits controllerChosen,
 * while setCurrent called from code marks it silently.
 */
#include "app/bustab.h"

#include "app/linkindicator.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

BusTab::BusTab(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("busTab"));
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("busTable"));
    // The labels follow the order of the Column enum; a column added or moved there must be added
    // or moved here.
    m_table->setHorizontalHeaderLabels({
            QStringLiteral("Régulateur"),
            QStringLiteral("Nom"),
            labelsOf(Field::ProcessValue).key,
            labelsOf(Field::WorkingSetpoint).key,
            QStringLiteral("Mode"),
            labelsOf(Field::WorkingOutput).key,
            QStringLiteral("Liaison"),
            QStringLiteral("Programme"),
            QStringLiteral("Alarmes"),
    });
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    // Each column as wide as what it shows; the caption takes what is left.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must come after the call for all sections, which would otherwise overwrite this column's
    // mode.
    m_table->horizontalHeader()->setSectionResizeMode(CaptionColumn, QHeaderView::Stretch);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) {
        setCurrent(row);
        emit controllerChosen(row);
    });
}

void BusTab::setControllers(const QList<BusController> &controllers)
{
    m_table->setRowCount(int(controllers.size()));
    // Sized before the loop, because setLink ignores an index outside m_status.
    m_status = QList<LinkStatus>(controllers.size(), LinkStatus::NotConnected);
    for (int i = 0; i < controllers.size(); ++i) {
        // All the row's items exist before any text is set: setCell and tint skip a cell without
        // one.
        for (int column = 0; column < ColumnCount; ++column)
            m_table->setItem(i, column, new QTableWidgetItem);
        setCell(i, NameColumn, controllers[i].name);
        setCell(i, CaptionColumn, controllers[i].caption);
        setLink(i, LinkStatus::NotConnected, linkStatusText(LinkStatus::NotConnected));
        setProgram(i, QStringLiteral("–"));
        setUnacknowledgedAlarms(i, 0);
    }
    setCurrent(controllers.isEmpty() ? -1 : 0);
}

int BusTab::count() const
{
    return m_table->rowCount();
}

void BusTab::setReading(int index, const Reading &reading)
{
    setCell(index, PvColumn, textOf(reading, Field::ProcessValue));
    setCell(index, WorkingSetpointColumn, textOf(reading, Field::WorkingSetpoint));
    setCell(index, ModeColumn, textOf(reading, Field::Mode));
    setCell(index, OutputColumn, textOf(reading, Field::WorkingOutput));
}

void BusTab::setLink(int index, LinkStatus status, const QString &text)
{
    // tint indexes m_status directly, so the range is checked here. The other setters need no
    // check, as item() gives null for a row that does not exist.
    if (index < 0 || index >= m_status.size())
        return;
    m_status[index] = status;
    setCell(index, LinkColumn, text);
    tint(index);
}

void BusTab::setProgram(int index, const QString &text, const QString &toolTip)
{
    setCell(index, ProgramColumn, text);
    // Without a toolTip argument the previous one is cleared, so it never outlives its text.
    if (QTableWidgetItem *item = m_table->item(index, ProgramColumn))
        item->setToolTip(toolTip);
}

void BusTab::setUnacknowledgedAlarms(int index, int count)
{
    setCell(index, AlarmsColumn, count > 0 ? QString::number(count) : QStringLiteral("–"));
}

void BusTab::setCurrent(int index)
{
    m_current = index;
    if (index >= 0 && index < count())
        m_table->selectRow(index);
    else
        m_table->clearSelection();
}

QString BusTab::cellText(int index, Column column) const
{
    const QTableWidgetItem *item = m_table->item(index, column);
    return item ? item->text() : QString();
}

void BusTab::setCell(int index, Column column, const QString &text)
{
    if (QTableWidgetItem *item = m_table->item(index, column))
        item->setText(text);
}

void BusTab::tint(int index)
{
    // The status bar's tint: the state's hue on a pale ground, its text darker.
    const QColor color = LinkIndicator::colorOf(m_status[index]);
    // Only the hue is kept. A grey has hue -1, which fromHsv accepts and turns into a pale grey.
    const QColor ground = QColor::fromHsv(color.hsvHue(), 40, 250);
    for (int column = 0; column < ColumnCount; ++column) {
        if (QTableWidgetItem *item = m_table->item(index, column)) {
            item->setBackground(ground);
            // Divides the brightness by 1.6: a value of 200 becomes 125.
            item->setForeground(color.darker(160));
        }
    }
}
