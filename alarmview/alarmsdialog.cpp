/*
 * Edits the alarm settings in a grid with one row per configured kind. reload reads the file and
 * hands the result to setConfig, which fills the fields; config reads them back, and accept saves
 * that and emits it. m_hidden carries the settings a row has no field for, so they survive the
 * round trip from setConfig to config. A null pointer in a Row means that the kind has no such
 * field, and code that uses the optional ones tests for it. The shelve buttons stand apart: they
 * follow the settings in effect given to setShelvable, not the edited fields.
 */
#include "alarmview/alarmsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace alarms;

namespace {

void setFieldRange(QDoubleSpinBox *field, Range range, const QString &unit)
{
    // The spin box also pulls its current value into the new range, so a caller that widens a
    // range must set the value again.
    field->setRange(range.minimum, range.maximum);
    field->setToolTip(QStringLiteral("De %1 à %2 %3")
                              .arg(QLocale().toString(range.minimum),
                                   QLocale().toString(range.maximum), unit));
}

QDoubleSpinBox *numberField(QWidget *parent, Range range, const QString &unit)
{
    auto field = new QDoubleSpinBox(parent);
    // Set before the range, because QDoubleSpinBox rounds its bounds to the decimals in force.
    // Values are rounded too: 450.26 is shown, and read back, as 450.3.
    field->setDecimals(1);
    setFieldRange(field, range, unit);
    field->setSuffix(QLatin1Char(' ') + unit);
    return field;
}

QSpinBox *secondsField(QWidget *parent, int minimum, int maximum)
{
    auto field = new QSpinBox(parent);
    field->setRange(minimum, maximum);
    field->setSuffix(QStringLiteral(" s"));
    field->setToolTip(QStringLiteral("De %1 à %2 s").arg(minimum).arg(maximum));
    return field;
}

// The file's words, capitalised as the dialog's other fields are.
QComboBox *priorityField(QWidget *parent)
{
    // Each entry carries its Priority as data, so setConfig and config do not depend on the order
    // of the list.
    auto field = new QComboBox(parent);
    field->addItem(QStringLiteral("Haute"), int(Priority::High));
    field->addItem(QStringLiteral("Moyenne"), int(Priority::Medium));
    field->addItem(QStringLiteral("Basse"), int(Priority::Low));
    field->setToolTip(QStringLiteral("Haute ou moyenne : un bip à la montée, un courriel à la "
                                     "montée et au retour ; basse : affichée seulement. Le "
                                     "bandeau les range par priorité"));
    return field;
}

QString fieldName(Kind kind, const char *field)
{
    // Gives each field a distinct object name, the kind's key followed by "_seuil" for its
    // threshold; changing either part breaks any lookup by name.
    return keyOf(kind) + QLatin1Char('_') + QLatin1String(field);
}

} // namespace

AlarmsDialog::AlarmsDialog(QWidget *parent, const QString &path) : QDialog(parent), m_path(path)
{
    setObjectName(QStringLiteral("AlarmsDialog"));
    setWindowTitle(QStringLiteral("Alarmes"));

    auto grid = new QGridLayout;
    // The position in this list is the grid column, so the column numbers used for the fields
    // below must follow it. The first and last are blank, over the names and the shelve buttons.
    const QStringList headings = {QString(),
                                  QStringLiteral("Seuil"),
                                  QStringLiteral("Hystérésis"),
                                  QStringLiteral("Délai"),
                                  QStringLiteral("Fenêtre"),
                                  QStringLiteral("Mise en sécurité"),
                                  QStringLiteral("Priorité"),
                                  QString()};
    for (int column = 0; column < headings.size(); ++column)
        grid->addWidget(new QLabel(headings[column], this), 0, column);

    int line = 1;
    for (Kind kind : configuredKinds) {
        // The kind's value is the index, so each configured kind must have a value below
        // configuredCount.
        Row &row = m_rows[size_t(kind)];
        row.enabled = new QCheckBox(nameOf(kind), this);
        row.enabled->setObjectName(fieldName(kind, "actif"));
        grid->addWidget(row.enabled, line, 0);
        // Threshold and hysteresis come together: setConfig and config test only the threshold
        // pointer before using both.
        if (takesThreshold(kind)) {
            row.threshold = numberField(this, thresholdRange(kind), unitOf(kind));
            row.threshold->setObjectName(fieldName(kind, "seuil"));
            grid->addWidget(row.threshold, line, 1);
            row.hysteresis = numberField(this, hysteresisRange(kind), unitOf(kind));
            row.hysteresis->setObjectName(fieldName(kind, "hysteresis"));
            grid->addWidget(row.hysteresis, line, 2);
        }
        row.delay = secondsField(this, 0, maximumDelaySeconds);
        row.delay->setObjectName(fieldName(kind, "delai"));
        grid->addWidget(row.delay, line, 3);
        if (kind == Kind::Rate) {
            row.window = secondsField(this, minimumWindowSeconds, maximumWindowSeconds);
            row.window->setObjectName(fieldName(kind, "fenetre"));
            grid->addWidget(row.window, line, 4);
        }
        if (takesSafeReaction(kind)) {
            row.safeReaction = new QCheckBox(QStringLiteral("Manuel, 0 %"), this);
            row.safeReaction->setObjectName(fieldName(kind, "securite"));
            row.safeReaction->setToolTip(
                    QStringLiteral("Passe le régulateur en « Manuel » avec 0 % de puissance ; "
                                   "à rétablir à la main"));
            grid->addWidget(row.safeReaction, line, 5);
        }
        row.priority = priorityField(this);
        row.priority->setObjectName(fieldName(kind, "priorite"));
        grid->addWidget(row.priority, line, 6);
        row.shelve = new QPushButton(QStringLiteral("Mettre de côté 1 h"), this);
        row.shelve->setObjectName(fieldName(kind, "shelve"));
        row.shelve->setToolTip(QStringLiteral("Évaluée et notée au journal, mais ni affichée ni "
                                              "sonnée pendant une heure"));
        // Stays off until setShelvable says which alarms may be set aside; updateEnabled leaves
        // this button alone.
        row.shelve->setEnabled(false);
        grid->addWidget(row.shelve, line, 7);
        connect(row.shelve, &QPushButton::clicked, this,
                [this, kind] { emit shelveRequested(kind); });
        connect(row.enabled, &QCheckBox::toggled, this, &AlarmsDialog::updateEnabled);
        ++line;
    }
    // Replaces the general tip, as this delay has its own meaning. NoReading must therefore remain
    // among the configured kinds, or this pointer would be null.
    m_rows[size_t(Kind::NoReading)].delay->setToolTip(
            QStringLiteral("Sans mesure valide pendant ce temps ; de 0 à %1 s")
                    .arg(maximumDelaySeconds));

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("alarmsMessage"));
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #b00000"));
    m_message->hide();

    auto buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Enregistrer"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    // Save runs the overridden accept, which may keep the dialog open; Cancel closes it without
    // writing.
    connect(buttons, &QDialogButtonBox::accepted, this, &AlarmsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AlarmsDialog::reject);

    auto layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(new QLabel(QStringLiteral("Le délai est le temps pendant lequel la condition "
                                                "doit durer avant que l'alarme ne sonne."),
                                 this));
    layout->addWidget(m_message);
    layout->addWidget(buttons);
    // Needs every field and the message label to exist, hence its place at the end.
    reload();
}

void AlarmsDialog::setSetpointLimits(const linesettingsfile::SetpointLimits &limits)
{
    m_limits = limits;
    // The new ranges go in before reload, so that the values from the file are not cut to the old
    // bounds. Edits not yet saved are replaced by the file's values.
    for (Kind kind : {Kind::High, Kind::Low})
        setFieldRange(m_rows[size_t(kind)].threshold, thresholdRange(kind, limits), unitOf(kind));
    reload();
}

void AlarmsDialog::setPath(const QString &path, const QString &fallback)
{
    m_path = path;
    // A call without a fallback clears the earlier one, so the dialog then reads only the path
    // given.
    m_fallback = fallback;
    reload();
}

void AlarmsDialog::reload()
{
    const QFileInfo own(m_path);
    // exists() is false for a link whose target is gone, so the link test makes such a path still
    // count as the controller's own file rather than showing the common one.
    const bool fromFallback = !m_fallback.isEmpty() && !own.exists() && !own.isSymLink();
    const ReadResult read = load(fromFallback ? m_fallback : m_path, m_limits);
    // The fields are filled even when there are errors, so the operator sees the settings beside
    // the messages; with no error the label is emptied and hidden.
    setConfig(read.config);
    m_message->setText(read.errors.join(QLatin1Char('\n')));
    m_message->setVisible(!read.errors.isEmpty());
}

void AlarmsDialog::setConfig(const AlarmConfig &config)
{
    for (Kind kind : configuredKinds) {
        // An alarm off shows what it would watch once turned on.
        const AlarmSettings &given = config[kind];
        // Three cases: an enabled alarm shows its own settings; one that is off but differs from a
        // blank AlarmSettings keeps them too; one that is off and blank shows the kind's defaults
        // within the limits.
        const AlarmSettings settings
                = given.enabled || given != AlarmSettings{} ? given : defaultsOf(kind, m_limits);
        // Kept whole, so that config can start from it, for instance with the window of a kind
        // other than Rate.
        m_hidden[size_t(kind)] = settings;
        Row &row = m_rows[size_t(kind)];
        // Taken from given, not from settings, so that showing the defaults can never turn an
        // alarm on.
        row.enabled->setChecked(given.enabled);
        if (row.threshold) {
            row.threshold->setValue(settings.threshold);
            row.hysteresis->setValue(settings.hysteresis);
        }
        row.delay->setValue(settings.delaySeconds);
        if (row.window)
            row.window->setValue(settings.windowSeconds);
        if (row.safeReaction)
            row.safeReaction->setChecked(settings.safeReaction);
        row.priority->setCurrentIndex(row.priority->findData(int(settings.priority)));
    }
    // Called directly because a check box emits toggled only when its state changes; a row that
    // was off and stays off would not be updated otherwise.
    updateEnabled();
}

AlarmConfig AlarmsDialog::config() const
{
    AlarmConfig config;
    for (Kind kind : configuredKinds) {
        const Row &row = m_rows[size_t(kind)];
        // Starts from what setConfig stored, then overwrites whatever the row can edit.
        AlarmSettings settings = m_hidden[size_t(kind)];
        settings.enabled = row.enabled->isChecked();
        if (row.threshold) {
            settings.threshold = row.threshold->value();
            settings.hysteresis = row.hysteresis->value();
        }
        settings.delaySeconds = row.delay->value();
        if (row.window)
            settings.windowSeconds = row.window->value();
        // A kind without the box always gives false, whatever m_hidden holds.
        settings.safeReaction = row.safeReaction && row.safeReaction->isChecked();
        settings.priority = Priority(row.priority->currentData().toInt());
        config[kind] = settings;
    }
    return config;
}

void AlarmsDialog::setShelvable(const AlarmConfig &config)
{
    // Ticking or clearing a box in the dialog does not change these buttons; they wait for the
    // next call here.
    for (Kind kind : configuredKinds)
        m_rows[size_t(kind)].shelve->setEnabled(config[kind].enabled && !config[kind].safeReaction);
}

void AlarmsDialog::updateEnabled()
{
    // Goes over the whole array, so each slot must have been filled by the constructor. The
    // enabled box itself is not in the list, or an alarm turned off could not be turned on again.
    for (const Row &row : m_rows) {
        const bool on = row.enabled->isChecked();
        for (QWidget *field :
             std::initializer_list<QWidget *>{row.threshold, row.hysteresis, row.delay, row.window,
                                              row.safeReaction, row.priority})
            if (field)
                field->setEnabled(on);
    }
}

void AlarmsDialog::accept()
{
    const AlarmConfig edited = config();
    QString error;
    // A fallback means the path is a controller's own file, whose folder may not exist yet; mkpath
    // makes it with its parents and accepts one already there.
    if (!m_fallback.isEmpty())
        QDir().mkpath(QFileInfo(m_path).path());
    if (!save(edited, m_path, &error, m_limits)) {
        // Nothing is lost: the fields keep what was typed.
        m_message->setText(error);
        m_message->show();
        // Returning before QDialog::accept keeps the dialog open for another try, and saved is not
        // emitted.
        return;
    }
    m_message->hide();
    // Sent only after the file is written, with the same settings that were saved, and before the
    // dialog closes.
    emit saved(edited);
    QDialog::accept();
}
