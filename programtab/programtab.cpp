/*
 * Lets the operator edit a program as a table, see its profile and follow its run. The widgets are
 * the only copy of the edited program: setProgram() fills them and editedProgram() reads and
 * checks them for drawing, saving and starting. Buttons only ask and emit signals; the run comes
 * back through setStatus() and setProcessValue(). A valid m_runStart marks a run on display and
 * turns drawProfile() over to drawRun(); when the run ends, the editor's profile returns.
 * showRun() replays stored statuses through the same path with drawing held back.
 */
#include "programtab/programtab.h"

#include "program/executor.h"
#include "trend/trendoverlays.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <qcustomplot.h>

using namespace program;

namespace {

// The position in the list is cast to and from SegmentKind, so the order has to stay that of the
// enumeration.
const QStringList kindNames
        = {QStringLiteral("Rampe"), QStringLiteral("Palier"), QStringLiteral("Saut")};
// The segment's own holdback, or the program's.
const QStringList senseNames = {QStringLiteral("programme"), QStringLiteral("dessus"),
                                QStringLiteral("dessous"), QStringLiteral("bande")};

QString number(double value)
{
    // Six significant digits without trailing zeros: 12.50 gives "12.5" and 1234.567 gives
    // "1234.57". The decimal sign is a point, which numberIn() reads back.
    return QString::number(value, 'g', 6);
}

// "12,5" and "12.5" alike; nothing for anything else.
std::optional<double> numberIn(const QString &text)
{
    bool ok = false;
    const double value
            = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

QComboBox *comboAt(const QTableWidget *table, int row, int column)
{
    // Null when the cell has no combo box. The callers use the result untested, which holds
    // because insertRow() puts both combo boxes in a row before anything reads it.
    return qobject_cast<QComboBox *>(table->cellWidget(row, column));
}

QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    // A cell without an item reads as empty, just like one the user has cleared.
    return item ? item->text().trimmed() : QString();
}

} // namespace

ProgramTab::ProgramTab(QWidget *parent) : QWidget(parent)
{
    auto layout = new QHBoxLayout(this);

    // The editor, left.
    auto editor = new QGroupBox(QStringLiteral("Programme"), this);
    auto editorLayout = new QVBoxLayout(editor);
    auto files = new QHBoxLayout;
    files->addWidget(new QLabel(QStringLiteral("Fichier :"), editor));
    m_file = new QComboBox(editor);
    m_file->setObjectName(QStringLiteral("programFile"));
    m_file->setEditable(true);
    m_file->setInsertPolicy(QComboBox::NoInsert);
    m_file->setMinimumContentsLength(16);
    m_file->setToolTip(QStringLiteral("Un fichier .json du dossier %1").arg(program::folder));
    files->addWidget(m_file, 1);
    auto load = new QPushButton(QStringLiteral("Charger"), editor);
    load->setObjectName(QStringLiteral("loadButton"));
    auto save = new QPushButton(QStringLiteral("Enregistrer"), editor);
    save->setObjectName(QStringLiteral("saveButton"));
    files->addWidget(load);
    files->addWidget(save);
    editorLayout->addLayout(files);

    auto form = new QFormLayout;
    m_name = new QLineEdit(editor);
    m_name->setObjectName(QStringLiteral("programName"));
    form->addRow(QStringLiteral("Nom :"), m_name);
    auto holdback = new QHBoxLayout;
    m_holdbackSense = new QComboBox(editor);
    m_holdbackSense->setObjectName(QStringLiteral("holdbackSense"));
    m_holdbackSense->addItems({QStringLiteral("aucun"), QStringLiteral("dessus"),
                               QStringLiteral("dessous"), QStringLiteral("bande")});
    m_holdbackDeviation = new QDoubleSpinBox(editor);
    m_holdbackDeviation->setObjectName(QStringLiteral("holdbackDeviation"));
    m_holdbackDeviation->setRange(0.1, 500.0);
    m_holdbackDeviation->setDecimals(1);
    m_holdbackDeviation->setValue(5.0);
    m_holdbackDeviation->setSuffix(QStringLiteral(" °C"));
    holdback->addWidget(m_holdbackSense);
    holdback->addWidget(new QLabel(QStringLiteral("écart :"), editor));
    holdback->addWidget(m_holdbackDeviation);
    holdback->addStretch();
    form->addRow(QStringLiteral("Maintien :"), holdback);
    editorLayout->addLayout(form);

    m_table = new QTableWidget(0, ColumnCount, editor);
    m_table->setObjectName(QStringLiteral("segmentTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Type"), QStringLiteral("Cible (°C)"),
                                        QStringLiteral("Vitesse (°C/min)"),
                                        QStringLiteral("Durée (hh:mm:ss)"),
                                        QStringLiteral("Maintien (°C)"), QStringLiteral("Sens")});
    m_table->setToolTip(QStringLiteral("Maintien : l'écart propre au segment et son sens ; "
                                       "« programme » garde celui du programme."));
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    editorLayout->addWidget(m_table, 1);

    auto rows = new QHBoxLayout;
    // The slots are wrapped in lambdas because clicked() carries a bool, which must not end up as
    // the argument of moveSegment().
    const auto button = [&](const QString &text, const char *name, auto slot) {
        auto b = new QPushButton(text, editor);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, slot);
        rows->addWidget(b);
    };
    button(QStringLiteral("Ajouter"), "addSegment", [this] { addSegment(); });
    button(QStringLiteral("Supprimer"), "removeSegment", [this] { removeSegment(); });
    button(QStringLiteral("Monter"), "moveUp", [this] { moveSegment(-1); });
    button(QStringLiteral("Descendre"), "moveDown", [this] { moveSegment(1); });
    rows->addStretch();
    editorLayout->addLayout(rows);

    auto end = new QHBoxLayout;
    end->addWidget(new QLabel(QStringLiteral("À la fin :"), editor));
    m_endAction = new QComboBox(editor);
    m_endAction->setObjectName(QStringLiteral("endAction"));
    m_endAction->addItems({QStringLiteral("garder la dernière consigne"),
                           QStringLiteral("aller à la consigne"),
                           QStringLiteral("passer en Manuel à la puissance")});
    m_endValue = new QDoubleSpinBox(editor);
    m_endValue->setObjectName(QStringLiteral("endValue"));
    m_endValue->setDecimals(1);
    end->addWidget(m_endAction);
    end->addWidget(m_endValue);
    end->addStretch();
    editorLayout->addLayout(end);
    m_message = new QLabel(editor);
    m_message->setObjectName(QStringLiteral("programMessage"));
    m_message->setWordWrap(true);
    editorLayout->addWidget(m_message);
    layout->addWidget(editor, 3);

    // The profile and the run, right.
    auto right = new QVBoxLayout;
    m_profile = new QCustomPlot(this);
    m_profile->setObjectName(QStringLiteral("programProfile"));
    m_profile->setMinimumSize(320, 220);
    m_profile->addGraph();
    m_profile->graph(0)->setPen(QPen(TrendOverlays::plannedColor(), 2));
    m_profile->graph(0)->setName(QStringLiteral("Consigne du programme"));
    // During a run: the measurement over the plan, and where the run is.
    m_profile->addGraph();
    m_profile->graph(1)->setPen(QPen(QColor(0xd0, 0x30, 0x30), 1.5));
    m_profile->graph(1)->setName(QStringLiteral("Température mesurée"));
    m_now = new QCPItemStraightLine(m_profile);
    m_now->setPen(QPen(QColor(0, 0, 0, 160), 1, Qt::DashLine));
    m_now->setVisible(false);
    QSharedPointer<QCPAxisTickerTime> ticker(new QCPAxisTickerTime);
    ticker->setTimeFormat(QStringLiteral("%h:%m"));
    m_profile->xAxis->setTicker(ticker);
    m_profile->xAxis->setLabel(QStringLiteral("Temps depuis le départ (h:min)"));
    m_profile->yAxis->setLabel(QStringLiteral("Consigne (°C)"));
    right->addWidget(m_profile, 1);
    m_total = new QLabel(this);
    m_total->setObjectName(QStringLiteral("totalTime"));
    m_total->setWordWrap(true);
    right->addWidget(m_total);

    auto run = new QGroupBox(QStringLiteral("Exécution"), this);
    auto runLayout = new QVBoxLayout(run);
    // Two rows, so that no text is cut at the window's size.
    auto controls = new QGridLayout;
    int placed = 0;
    // Fills the grid three to a row in the order of the calls: the fifth button has placed = 4 and
    // lands in row 1, column 1.
    const auto control = [&](const QString &text, const char *name, auto signal) {
        auto b = new QPushButton(text, run);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, signal);
        controls->addWidget(b, placed / 3, placed % 3);
        ++placed;
        return b;
    };
    m_start = control(QStringLiteral("Démarrer"), "startButton", [this] { askStart(); });
    m_suspend
            = control(QStringLiteral("Suspendre"), "suspendButton", &ProgramTab::suspendRequested);
    m_resume = control(QStringLiteral("Reprendre"), "resumeButton", &ProgramTab::resumeRequested);
    m_skip = control(QStringLiteral("Sauter le segment"), "skipButton", [this] { askSkip(); });
    m_stop = control(QStringLiteral("Arrêter"), "stopButton", [this] { askStop(); });
    runLayout->addLayout(controls);
    auto reportRow = new QHBoxLayout;
    auto report = new QPushButton(QStringLiteral("Rapport du dernier cycle…"), run);
    report->setObjectName(QStringLiteral("reportButton"));
    connect(report, &QPushButton::clicked, this, &ProgramTab::reportRequested);
    reportRow->addWidget(report);
    reportRow->addStretch();
    runLayout->addLayout(reportRow);
    auto runForm = new QFormLayout;
    const auto field = [&](const QString &label, const char *name) {
        auto value = new QLabel(QStringLiteral("–"), run);
        value->setObjectName(QString::fromLatin1(name));
        runForm->addRow(label, value);
        return value;
    };
    m_runName = field(QStringLiteral("Programme :"), "runName");
    m_runSegment = field(QStringLiteral("Segment :"), "runSegment");
    m_runState = field(QStringLiteral("État :"), "runState");
    m_runLeft = field(QStringLiteral("Temps restant :"), "runTimeLeft");
    runLayout->addLayout(runForm);
    right->addWidget(run);
    layout->addLayout(right, 2);

    connect(load, &QPushButton::clicked, this, &ProgramTab::askLoad);
    connect(save, &QPushButton::clicked, this, &ProgramTab::askSave);
    // Reacts to what the user types. Code that fills cells blocks the table's signals and draws
    // once when it is done.
    connect(m_table, &QTableWidget::cellChanged, this, [this] { drawProfile(); });
    connect(m_holdbackSense, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_holdbackDeviation->setEnabled(index > 0); });
    // updateEnd() goes first because it sets the range and unit of the end value that
    // drawProfile() then reads.
    connect(m_endAction, &QComboBox::currentIndexChanged, this, [this] {
        updateEnd();
        drawProfile();
    });
    connect(m_endValue, &QDoubleSpinBox::valueChanged, this, [this] { drawProfile(); });

    // The combo boxes took index 0 before they were connected, so no signal has set the states
    // that depend on them; they are set by hand here.
    m_holdbackDeviation->setEnabled(false);
    updateEnd();
    refreshFiles();
    drawProfile();
    updateControls();
}

void ProgramTab::refreshFiles()
{
    // clear() also empties the edit line of the editable combo box. The text is kept and put back,
    // even when it names no file in the list.
    const QString current = m_file->currentText();
    m_file->clear();
    m_file->addItems(
            QDir(program::folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name));
    m_file->setCurrentText(current);
}

void ProgramTab::insertRow(int row, const Segment &segment)
{
    // setItem() would otherwise send cellChanged and redraw the profile from a row that is still
    // half filled. Callers draw once the row is complete.
    const QSignalBlocker blocker(m_table);
    m_table->insertRow(row);
    auto kind = new QComboBox(m_table);
    kind->addItems(kindNames);
    // There are three names only, so a kind beyond them is shown as the last one instead of
    // leaving the box empty.
    kind->setCurrentIndex(std::min(int(segment.kind), 2));
    m_table->setCellWidget(row, KindColumn, kind);
    auto sense = new QComboBox(m_table);
    sense->addItems(senseNames);
    // Index 0 means that the segment has no holdback of its own, so the senses are shifted by one:
    // sense 0 is shown at index 1, "dessus". editedProgram() takes the one off again.
    sense->setCurrentIndex(segment.holdback ? int(segment.holdback->sense) + 1 : 0);
    m_table->setCellWidget(row, SenseColumn, sense);

    const auto text = [&](int column, const QString &value) {
        m_table->setItem(row, column, new QTableWidgetItem(value));
    };
    const bool hasTarget = segment.kind != SegmentKind::Dwell;
    text(TargetColumn, hasTarget ? number(segment.target) : QString());
    text(RateColumn, segment.rate ? number(*segment.rate) : QString());
    text(DurationColumn,
         segment.durationSeconds ? durationText(*segment.durationSeconds) : QString());
    text(DeviationColumn, segment.holdback ? number(segment.holdback->deviation) : QString());
    // Comes after the items exist, since it sets the flags on them and skips a cell that has none.
    updateRow(row);

    // A row's widgets follow it when rows move: find it again by its widget.
    const auto rowOf = [this](QWidget *widget) {
        for (int r = 0; r < m_table->rowCount(); ++r)
            if (m_table->cellWidget(r, KindColumn) == widget
                || m_table->cellWidget(r, SenseColumn) == widget)
                return r;
        return -1;
    };
    // Connected after the first setCurrentIndex(), so that filling the row sets off no redraw. The
    // connection goes away with the combo box when its row is removed.
    connect(kind, &QComboBox::currentIndexChanged, this, [this, kind, rowOf] {
        updateRow(rowOf(kind));
        drawProfile();
    });
    connect(sense, &QComboBox::currentIndexChanged, this, [this, sense, rowOf] {
        updateRow(rowOf(sense));
        drawProfile();
    });
}

void ProgramTab::updateRow(int row)
{
    // rowOf() gives -1 for a combo box that is no longer in the table.
    if (row < 0)
        return;
    const QSignalBlocker blocker(m_table);
    const int kind = comboAt(m_table, row, KindColumn)->currentIndex();
    const bool holds = kind != int(SegmentKind::Step);
    // One entry per column, in the order of the columns. A ramp uses all six, a dwell has no
    // target and no rate, and a step keeps only its kind and target.
    const std::array<bool, ColumnCount> used = {true,
                                                kind != int(SegmentKind::Dwell),
                                                kind == int(SegmentKind::Ramp),
                                                kind != int(SegmentKind::Step),
                                                holds,
                                                holds};
    for (int column = TargetColumn; column < ColumnCount; ++column) {
        // The sense column holds a widget and no item, so it is passed over here and enabled or
        // disabled after the loop.
        if (QTableWidgetItem *item = m_table->item(row, column)) {
            item->setFlags(used[column]
                                   ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                                   : Qt::ItemIsSelectable);
            // Text in an unused cell is removed, not just greyed: a dwell turned into a step loses
            // its duration, and turning it back does not restore it.
            if (!used[column])
                item->setText(QString());
        }
    }
    comboAt(m_table, row, SenseColumn)->setEnabled(holds);
}

void ProgramTab::setSetpointLimits(const SetpointLimits &limits)
{
    m_limits = limits;
    if (QTableWidgetItem *header = m_table->horizontalHeaderItem(TargetColumn))
        header->setToolTip(QStringLiteral("De %1 à %2 °C")
                                   .arg(QLocale().toString(limits.minimum),
                                        QLocale().toString(limits.maximum)));
    // The end value may be a setpoint, so its range follows the new limits as well.
    updateEnd();
}

// Call it whenever the end action or the limits change. setRange() pulls a value outside the new
// range to its nearest bound, and such a change sends valueChanged, which redraws the profile.
void ProgramTab::updateEnd()
{
    const int action = m_endAction->currentIndex();
    m_endValue->setEnabled(action != int(EndAction::Keep));
    if (action == int(EndAction::Manual)) {
        m_endValue->setRange(0.0, 100.0);
        m_endValue->setSuffix(QStringLiteral(" %"));
    } else {
        m_endValue->setRange(m_limits.minimum, m_limits.maximum);
        m_endValue->setSuffix(QStringLiteral(" °C"));
    }
}

void ProgramTab::addSegment()
{
    // The new row goes below the selected one, or last when none is selected. It then becomes the
    // current row, so pressing the button again adds the next segment below it and not above.
    const int row = m_table->currentRow() < 0 ? m_table->rowCount() : m_table->currentRow() + 1;
    Segment segment;
    segment.kind = SegmentKind::Ramp;
    // The target starts at the measured temperature, a value for the user to overwrite.
    segment.target = m_startValue;
    segment.rate = 5.0;
    insertRow(row, segment);
    m_table->setCurrentCell(row, TargetColumn);
    drawProfile();
}

void ProgramTab::removeSegment()
{
    const int row = m_table->currentRow();
    if (row < 0)
        return;
    m_table->removeRow(row);
    drawProfile();
}

// Moves the selected row by one place, -1 up or 1 down. The row is taken out and built anew at its
// destination, because the combo boxes are deleted with the old row.
void ProgramTab::moveSegment(int by)
{
    const int row = m_table->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= m_table->rowCount())
        return;
    // Rebuilt from the cells as they stand, so that a row half typed moves
    // whole.
    QString error;
    std::optional<Program> edited = editedProgram(&error);
    Segment moving;
    if (edited) {
        // Table rows and segments share their index, as editedProgram() appends one segment per
        // row and puts the end after them.
        moving = edited->segments.at(row);
    } else {
        moving.kind = SegmentKind(comboAt(m_table, row, KindColumn)->currentIndex());
        moving.target = numberIn(cellText(m_table, row, TargetColumn)).value_or(0.0);
    }
    // The typed texts are put back over those insertRow() writes, so "12,5" stays as typed and an
    // invalid entry is still there to correct.
    const std::array<QString, ColumnCount> texts = {QString(),
                                                    cellText(m_table, row, TargetColumn),
                                                    cellText(m_table, row, RateColumn),
                                                    cellText(m_table, row, DurationColumn),
                                                    cellText(m_table, row, DeviationColumn),
                                                    QString()};
    // Has to be read before removeRow(), which deletes this combo box.
    const int sense = comboAt(m_table, row, SenseColumn)->currentIndex();
    m_table->removeRow(row);
    // "to" needs no correction after the removal. Moving row 1 down: the old row 2 becomes row 1,
    // and inserting at 2 puts the moved row just below it.
    insertRow(to, moving);
    const QSignalBlocker blocker(m_table);
    for (int column = TargetColumn; column < SenseColumn; ++column)
        m_table->item(to, column)->setText(texts[column]);
    // The table's blocker does not cover the combo box, so a change of index still runs its own
    // slot. The texts are already in place by then.
    comboAt(m_table, to, SenseColumn)->setCurrentIndex(sense);
    updateRow(to);
    m_table->setCurrentCell(to, TargetColumn);
    drawProfile();
}

// Reads the widgets into a program, or returns nothing with the first fault found: the rows from
// top to bottom, then the name, then the number of segments, then check() with the setpoint
// limits. *error is left alone on success.
std::optional<Program> ProgramTab::editedProgram(QString *error) const
{
    Program program;
    program.name = m_name->text().trimmed();
    // Index 0 is "aucun" and leaves the program without holdback; the others are one above their
    // HoldbackSense.
    if (m_holdbackSense->currentIndex() > 0)
        program.holdback = Holdback{m_holdbackDeviation->value(),
                                    HoldbackSense(m_holdbackSense->currentIndex() - 1)};
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QString place = QStringLiteral("Segment %1").arg(row + 1);
        Segment segment;
        segment.kind = SegmentKind(comboAt(m_table, row, KindColumn)->currentIndex());
        if (segment.kind != SegmentKind::Dwell) {
            const std::optional<double> target = numberIn(cellText(m_table, row, TargetColumn));
            if (!target) {
                *error = QStringLiteral("%1 : la cible doit être un nombre en °C.").arg(place);
                return std::nullopt;
            }
            segment.target = *target;
        }
        const QString rate = cellText(m_table, row, RateColumn);
        const QString duration = cellText(m_table, row, DurationColumn);
        // The two tests are equal when both cells are empty or both are filled, and either is
        // refused. "5" with no duration passes; "5" together with "01:00:00" does not.
        if (segment.kind == SegmentKind::Ramp && rate.isEmpty() == duration.isEmpty()) {
            *error = QStringLiteral("%1 : une rampe a soit une vitesse en °C/min, soit une durée "
                                    "hh:mm:ss.")
                             .arg(place);
            return std::nullopt;
        }
        if (segment.kind == SegmentKind::Ramp && !rate.isEmpty()) {
            segment.rate = numberIn(rate);
            if (!segment.rate) {
                *error = QStringLiteral("%1 : la vitesse doit être un nombre en °C/min.")
                                 .arg(place);
                return std::nullopt;
            }
        } else if (segment.kind != SegmentKind::Step) {
            // Reached by a dwell and by a ramp without a rate. A step has neither rate nor
            // duration.
            segment.durationSeconds = parseDuration(duration);
            if (!segment.durationSeconds) {
                *error = QStringLiteral("%1 : la durée doit s'écrire hh:mm:ss (par exemple "
                                        "02:00:00).")
                                 .arg(place);
                return std::nullopt;
            }
        }
        const int sense = comboAt(m_table, row, SenseColumn)->currentIndex();
        // At index 0 the program's holdback applies and the deviation cell is not read.
        if (segment.kind != SegmentKind::Step && sense > 0) {
            const std::optional<double> deviation
                    = numberIn(cellText(m_table, row, DeviationColumn));
            if (!deviation) {
                *error = QStringLiteral("%1 : l'écart du maintien doit être un nombre en °C.")
                                 .arg(place);
                return std::nullopt;
            }
            segment.holdback = Holdback{*deviation, HoldbackSense(sense - 1)};
        }
        program.segments.append(segment);
    }
    // The end is not a row of the table. It is built from the boxes below and appended last, and
    // setProgram() takes it out again.
    Segment end;
    end.kind = SegmentKind::End;
    end.action = EndAction(m_endAction->currentIndex());
    // Only the field that belongs to the action is set: the same box holds °C for a setpoint and
    // percent for a power.
    if (end.action == EndAction::Setpoint)
        end.value = m_endValue->value();
    if (end.action == EndAction::Manual)
        end.power = m_endValue->value();
    program.segments.append(end);

    if (program.name.isEmpty()) {
        *error = QStringLiteral("Le programme doit avoir un nom.");
        return std::nullopt;
    }
    // One segment means the end alone, so the table is empty.
    if (program.segments.size() == 1) {
        *error = QStringLiteral("Le programme n'a aucun segment : « Ajouter » en crée un.");
        return std::nullopt;
    }
    const QString fault = check(program, m_limits);
    if (!fault.isEmpty()) {
        *error = fault;
        return std::nullopt;
    }
    return program;
}

void ProgramTab::setProgram(const Program &program)
{
    m_name->setText(program.name);
    m_holdbackSense->setCurrentIndex(program.holdback ? int(program.holdback->sense) + 1 : 0);
    if (program.holdback)
        m_holdbackDeviation->setValue(program.holdback->deviation);
    // Drops the old rows with their combo boxes before the new ones are added.
    m_table->setRowCount(0);
    // Stands in when the program carries no end segment, so that the boxes below the table still
    // get defined values.
    Segment end;
    end.kind = SegmentKind::End;
    for (const Segment &segment : program.segments) {
        if (segment.kind == SegmentKind::End)
            end = segment;
        else
            insertRow(m_table->rowCount(), segment);
    }
    // The action goes before the value because it decides the range. With a manual power the range
    // is 0 to 100, and an 850 °C setpoint written while that range still held would be cut to 100.
    m_endAction->setCurrentIndex(int(end.action));
    updateEnd();
    m_endValue->setValue(end.action == EndAction::Manual ? end.power : end.value);
    drawProfile();
}

// The name is taken inside the programs' folder. The editor is touched only after the file was
// read and accepted, so a failed load keeps the program being edited.
bool ProgramTab::loadFile(const QString &name, QString *error)
{
    const ParseResult loaded = load(QDir(program::folder).filePath(name), m_limits);
    if (!loaded.program) {
        *error = loaded.error;
        return false;
    }
    setProgram(*loaded.program);
    m_file->setCurrentText(name);
    return true;
}

bool ProgramTab::saveFile(const QString &name, QString *error)
{
    // An edit that does not pass the checks stops here, before the file on the disk is touched.
    const std::optional<Program> edited = editedProgram(error);
    if (!edited)
        return false;
    if (!program::save(*edited, QDir(program::folder).filePath(name), error, m_limits))
        return false;
    // Brings a newly created file into the list. The name is set afterwards since it may differ
    // from the typed text by an added ".json".
    refreshFiles();
    m_file->setCurrentText(name);
    return true;
}

namespace {

// A plain name in the programs' folder, ".json" added when missing.
std::optional<QString> fileNameOf(QString text, QString *error)
{
    text = text.trimmed();
    if (text.isEmpty()) {
        *error = QStringLiteral("Donnez un nom de fichier (par exemple recuit.json).");
        return std::nullopt;
    }
    // Separators and a leading dot are refused, which rules out "a/b", "..\\x" and ".cache" alike.
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'))
        || text.startsWith(QLatin1Char('.'))) {
        *error = QStringLiteral("Le nom de fichier « %1 » ne doit désigner aucun dossier : les "
                                "programmes sont dans %2.")
                         .arg(text, program::folder);
        return std::nullopt;
    }
    // "recuit" becomes "recuit.json", while "Recuit.JSON" stays as it is.
    if (!text.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
        text += QStringLiteral(".json");
    return text;
}

} // namespace

void ProgramTab::askLoad()
{
    QString error;
    const std::optional<QString> name = fileNameOf(m_file->currentText(), &error);
    // Whichever step fails leaves its reason in the same error. The success message comes after
    // loadFile(), because drawing a valid profile clears the message line.
    if (name && loadFile(*name, &error))
        showMessage(QStringLiteral("Programme chargé depuis %1/%2.").arg(program::folder, *name),
                    false);
    else
        showMessage(error, true);
}

void ProgramTab::askSave()
{
    QString error;
    const std::optional<QString> name = fileNameOf(m_file->currentText(), &error);
    if (name && saveFile(*name, &error))
        showMessage(QStringLiteral("Programme enregistré dans %1/%2.").arg(program::folder, *name),
                    false);
    else
        showMessage(error, true);
}

// Checks the editor's content again, tells the operator what the first segment will do to the
// setpoint and emits the request. The tab does not change to the run here; that waits for
// setStatus() to report it active.
void ProgramTab::askStart()
{
    QString error;
    const std::optional<Program> edited = editedProgram(&error);
    if (!edited) {
        showMessage(error, true);
        return;
    }
    // There is a first segment other than the end, because editedProgram() refuses an empty table.
    const Segment &first = edited->segments.first();
    QString what;
    if (first.kind == SegmentKind::Dwell)
        what = QStringLiteral("la consigne est tenue à la mesure (%1 °C)")
                       .arg(number(m_startValue));
    else if (first.kind == SegmentKind::Step)
        what = QStringLiteral("la consigne passe à %1 °C").arg(number(first.target));
    else
        what = QStringLiteral("la consigne part de la mesure (%1 °C) vers %2 °C")
                       .arg(number(m_startValue), number(first.target));
    if (!confirm(QStringLiteral("Démarrer le programme"),
                 QStringLiteral("Démarrer le programme « %1 » au %2 : %3 au prochain cycle.")
                         .arg(edited->name, segmentLabel(*edited, 0), what),
                 QStringLiteral("Démarrer")))
        return;
    // Shown before the signal goes out, so that this text does not cover what a directly connected
    // slot may display.
    showMessage(QStringLiteral("Démarrage demandé : le programme part de la mesure au prochain "
                               "cycle."),
                false);
    // Sends the program that was read before the question, the one the operator confirmed.
    emit startRequested(*edited, m_file->currentText());
}

// Blocks until the box is closed and returns true only for the confirming button; "Annuler" and
// closing the box both count as no. Enter confirms, as that button is the default.
bool ProgramTab::confirm(const QString &title, const QString &text, const QString &yes)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
    QPushButton *accept = box.addButton(yes, QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    box.exec();
    return box.clickedButton() == accept;
}

void ProgramTab::askSkip()
{
    const RunStatus &run = m_status;
    QString next;
    // segment counts from 0. In a program of 3, segment 1 still has a successor (2 < 3), while
    // segment 2 has none (3 < 3 fails) and the text speaks of the end.
    if (run.segment + 1 < run.segmentCount && !run.plan.boundaries.isEmpty())
        next = QStringLiteral("le segment suivant commence tout de suite depuis la consigne "
                              "actuelle (%1 °C)")
                       .arg(number(run.setpoint));
    else
        next = QStringLiteral("le programme passe à sa fin depuis la consigne actuelle (%1 °C)")
                       .arg(number(run.setpoint));
    if (confirm(QStringLiteral("Sauter le segment"),
                QStringLiteral("Sauter le %1 du programme « %2 » : %3.")
                        .arg(run.segmentLabel, run.name, next),
                QStringLiteral("Sauter")))
        emit skipRequested();
}

// Names the setpoint that will stay and says that the run cannot be taken up again, which is what
// sets a stop apart from a suspension.
void ProgramTab::askStop()
{
    const RunStatus &run = m_status;
    if (confirm(QStringLiteral("Arrêter le programme"),
                QStringLiteral("Arrêter le programme « %1 » au %2 : la consigne reste à %3 °C, "
                               "le programme ne reprendra pas.")
                        .arg(run.name, run.segmentLabel, number(run.setpoint)),
                QStringLiteral("Arrêter")))
        emit stopRequested();
}

void ProgramTab::showMessage(const QString &text, bool fault)
{
    m_message->setText(text);
    // An empty style sheet brings back the normal colour after a fault.
    m_message->setStyleSheet(fault ? QStringLiteral("color: #b00020;") : QString());
}

// Serves two purposes. During a run the value is added to the measured curve; otherwise it becomes
// the temperature from which the editor's profile is planned.
void ProgramTab::setProcessValue(double value, const QDateTime &when)
{
    if (!std::isfinite(value))
        return;
    if (m_runStart.isValid() && m_status.active) {
        // Seconds since the start, so 1500 ms gives 1.5. A measure stamped before the start is
        // placed at 0 and not left of the axis.
        m_measuredTimes.append(std::max(0.0, m_runStart.msecsTo(when) / 1000.0));
        m_measuredValues.append(value);
        drawRun();
        return;
    }
    // Spares a redraw for noise. The comparison is with the last value taken over, so a slow drift
    // still counts: from 20.0, 20.4 is ignored and 20.6 is taken.
    if (std::abs(value - m_startValue) < 0.5)
        return;
    m_startValue = value;
    drawProfile();
}

// The common way to refresh the plot: nothing during a replay, the run while one is shown, else
// the profile of the edited program. In this last case it also shows or clears the editor's fault
// message.
void ProgramTab::drawProfile()
{
    if (m_replaying)
        return;
    if (m_runStart.isValid()) {
        drawRun();
        return;
    }
    QString error;
    const std::optional<Program> edited = editedProgram(&error);
    QVector<double> times, values;
    if (edited) {
        // The plan is worked out as if the run started now at the measured temperature, hence the
        // start value named in the total.
        const Plan plan = planOf(*edited, start(*edited, m_startValue).state);
        for (const PlanPoint &point : plan.points) {
            times.append(point.seconds);
            values.append(point.setpoint);
        }
        m_total->setText(QStringLiteral("Durée totale : %1 (depuis %2 °C, sans attente)")
                                 .arg(durationText(qint64(std::ceil(plan.totalSeconds))),
                                      number(m_startValue)));
        m_message->clear();
    } else {
        m_total->setText(QStringLiteral("Durée totale : –"));
        // An empty table is no fault yet, so the tab opens without a red message.
        if (m_table->rowCount() > 0)
            showMessage(error, true);
    }
    // "true" tells the plot that the times are already in ascending order and need no sorting.
    m_profile->graph(0)->setData(times, values, true);
    m_profile->rescaleAxes();
    if (!values.isEmpty()) {
        // Room after the end, where the end's setpoint shows.
        const QCPRange span = m_profile->xAxis->range();
        // 4 % of the span and at least one second: a plan of 3600 s is shown up to 3744 s.
        m_profile->xAxis->setRange(span.lower, span.upper + std::max(span.size() * 0.04, 1.0));
        const QCPRange range = m_profile->yAxis->range();
        // 8 % above and below, at least 2 °C: 20 to 820 °C is shown as -44 to 884 °C, so the curve
        // does not touch the frame.
        const double margin = std::max(range.size() * 0.08, 2.0);
        m_profile->yAxis->setRange(range.lower - margin, range.upper + margin);
    }
    // Queued, so that several changes in one pass of the event loop are painted once.
    m_profile->replot(QCustomPlot::rpQueuedReplot);
}

// Takes each new status of the run and keeps the history the plot needs. It tells start and end
// from the change of "active", so statuses have to arrive in order of time.
void ProgramTab::setStatus(const RunStatus &status)
{
    // Worked out before m_status is overwritten, as it compares the old status with the new one.
    const bool began = status.active && !m_status.active;
    m_status = status;
    if (began) {
        // The run's own start: the plan and the measure are drawn from here.
        m_runStart = status.when;
        m_pastTimes.clear();
        m_pastSetpoints.clear();
        m_measuredTimes.clear();
        m_measuredValues.clear();
        m_held.clear();
        m_holding = false;
    }
    if (m_runStart.isValid() && status.active) {
        const double now = std::max(0.0, m_runStart.msecsTo(status.when) / 1000.0);
        m_pastTimes.append(now);
        m_pastSetpoints.append(status.setpoint);
        // Rests on the exact text of the state, so a change of that wording has to be made here
        // too.
        const bool holding = status.state == QStringLiteral("en attente");
        // A hold opens as an empty period and grows with each status. The first status after it
        // closes it at its own time: held at 60 s and 65 s, released at 70 s, gives the period 60
        // to 70.
        if (holding && !m_holding)
            m_held.append({now, now});
        if ((holding || m_holding) && !m_held.isEmpty())
            m_held.last().setY(now);
        m_holding = holding;
        drawRun();
    } else if (m_runStart.isValid()) {
        // Over: the editor's profile again, ready for the next start.
        m_runStart = QDateTime();
        // Marker, measured curve and shaded holds belong to the run and would otherwise stay over
        // the editor's profile. m_runStart is cleared first, or drawProfile() would draw the run
        // again.
        m_now->setVisible(false);
        m_profile->graph(1)->data()->clear();
        for (QCPItemRect *rect : std::as_const(m_heldRects))
            m_profile->removeItem(rect);
        m_heldRects.clear();
        drawProfile();
    }
    // A status without a name describes no program. The labels keep the last run's values and only
    // the buttons are updated.
    if (status.name.isEmpty()) {
        updateControls();
        return;
    }
    m_runName->setText(status.name);
    // The minimum covers an index past the last segment, shown as "3 sur 3". The label is reduced
    // to what stands after its first bracket, less the final character: "x (abc)" gives "abc".
    m_runSegment->setText(
            QStringLiteral("%1 sur %2 : %3")
                    .arg(std::min(status.segment + 1, status.segmentCount))
                    .arg(status.segmentCount)
                    .arg(status.segmentLabel.section(QLatin1Char('('), 1).chopped(1)));
    m_runState->setText(status.state);
    // Rounded up, so that zero is not shown while part of a second is left.
    m_runLeft->setText(QStringLiteral("%1 dans le segment, %2 en tout")
                               .arg(durationText(qint64(std::ceil(status.timeLeftInSegment))),
                                    durationText(qint64(std::ceil(status.timeLeft)))));
    updateControls();
}

// Shows a stored run by passing its statuses and then its measures through the same methods as a
// live one. Both lists have to be in order of time, since the curves are drawn without sorting.
void ProgramTab::showRun(const QList<RunStatus> &statuses,
                         const QList<std::pair<QDateTime, double>> &measured)
{
    // What the last run shown left goes first: labels, curves and held time.
    setStatus(RunStatus{});
    // setStatus() leaves the labels alone when the name is empty, so they are reset here.
    for (QLabel *label : {m_runName, m_runSegment, m_runState, m_runLeft})
        label->setText(QStringLiteral("–"));
    // Holds back both drawing methods. Otherwise the growing curves would be rebuilt for each
    // status and measure.
    m_replaying = true;
    for (const RunStatus &status : statuses)
        setStatus(status);
    // Still valid only if the last status was active. After a finished run the curves are gone,
    // and just the last measure is used, as the start value of the editor's profile.
    if (m_runStart.isValid()) {
        for (const auto &[when, value] : measured)
            if (when >= m_runStart)
                setProcessValue(value, when);
    } else if (!measured.isEmpty()) {
        setProcessValue(measured.last().second, measured.last().first);
    }
    m_replaying = false;
    // Makes up for the drawing held back above and picks the run or the editor's profile by
    // itself.
    drawProfile();
    updateControls();
}

// The time of the last status since the start, not the clock: the marker stands still when no
// status arrives.
double ProgramTab::nowSeconds() const
{
    return m_pastTimes.isEmpty() ? 0.0 : m_pastTimes.last();
}

// A hold still going on counts up to the last status. The periods 60 to 70 and 100 to 130 add up
// to 40 s.
double ProgramTab::heldSeconds() const
{
    double held = 0;
    for (const QPointF &period : m_held)
        held += period.y() - period.x();
    return held;
}

void ProgramTab::drawRun()
{
    if (m_replaying)
        return;
    // What was written so far, then the plan ahead of now: the run as it
    // is, not the program redrawn from the present measure.
    QVector<double> times = m_pastTimes, values = m_pastSetpoints;
    const double now = nowSeconds();
    if (m_status.active) {
        for (const PlanPoint &point : m_status.plan.points) {
            // The plan counts from the present status, so it is shifted by now: with now at 600 s,
            // a point at 120 s is drawn at 720 s.
            times.append(now + point.seconds);
            values.append(point.setpoint);
        }
    }
    m_profile->graph(0)->setData(times, values, true);
    m_profile->graph(1)->setData(m_measuredTimes, m_measuredValues, true);
    // The shaded bands are built afresh at each drawing. removeItem() deletes them, so the list
    // has to be emptied right after.
    for (QCPItemRect *rect : std::as_const(m_heldRects))
        m_profile->removeItem(rect);
    m_heldRects.clear();
    for (const QPointF &period : std::as_const(m_held)) {
        auto rect = new QCPItemRect(m_profile);
        // Only the vertical position is a share of the plot's height, 0 at the top and 1 at the
        // bottom. The horizontal one stays in seconds, so a band fills the full height whatever
        // the temperature scale.
        rect->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
        rect->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
        rect->topLeft->setCoords(period.x(), 0);
        // At least one second wide, as a hold that has just begun still has no length.
        rect->bottomRight->setCoords(std::max(period.y(), period.x() + 1), 1);
        rect->setPen(Qt::NoPen);
        rect->setBrush(TrendOverlays::heldShade());
        rect->setLayer(QStringLiteral("background"));
        m_heldRects << rect;
    }
    // The line runs endlessly through both points. Sharing the same time makes it vertical, and
    // the heights 0 and 1 need only differ.
    m_now->point1->setCoords(now, 0);
    m_now->point2->setCoords(now, 1);
    m_now->setVisible(true);

    m_profile->rescaleAxes();
    const QCPRange span = m_profile->xAxis->range();
    // Starts at 0, the start of the run, and leaves the same room on the right as the editor's
    // profile.
    m_profile->xAxis->setRange(0, std::max(span.upper, now) + std::max(span.size() * 0.04, 1.0));
    const QCPRange range = m_profile->yAxis->range();
    const double margin = std::max(range.size() * 0.08, 2.0);
    m_profile->yAxis->setRange(range.lower - margin, range.upper + margin);
    // Elapsed time is rounded down and remaining time up, so neither runs ahead of the run.
    m_total->setText(QStringLiteral("Depuis le départ : %1, dont %2 en attente ; reste %3")
                             .arg(durationText(qint64(std::floor(now))),
                                  durationText(qint64(std::ceil(heldSeconds()))),
                                  durationText(qint64(std::ceil(m_status.timeLeft)))));
    m_profile->replot(QCustomPlot::rpQueuedReplot);
}

// The buttons follow the last status, not the last click, so a request changes nothing here until
// the run reports it. A run that is waiting is still active and can be suspended, skipped or
// stopped.
void ProgramTab::updateControls()
{
    const bool active = m_status.active;
    const bool suspended = active && m_status.state == QStringLiteral("suspendu");
    m_start->setEnabled(!active);
    m_suspend->setEnabled(active && !suspended);
    m_resume->setEnabled(suspended);
    m_skip->setEnabled(active);
    m_stop->setEnabled(active);
}
