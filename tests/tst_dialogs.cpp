// The five small dialogs: their forms, the two settings files behind the
// first two, and the requests that the other three hold for the next cycle.
#include "link/controllerlink.h"
#include "dialogs/ma.h"
#include "dialogs/parametres.h"
#include "dialogs/rs232.h"
#include "dialogs/tsp.h"
#include "support/ptypeer.h"
#include "support/scratchfiles.h"
#include "support/widgettext.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSerialPort>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the dialog whose class the test table names and returns it through the QDialog base, so
// tests reach its widgets with findChild and its own members with qobject_cast. A name outside
// these five gives null, and callers use the result unchecked, so table rows have to keep to these
// names.
std::unique_ptr<QDialog> makeDialog(const QString &className)
{
    if (className == "RS232")
        return std::make_unique<RS232>();
    if (className == "PARAMETRES")
        return std::make_unique<PARAMETRES>();
    if (className == "MA")
        return std::make_unique<MA>();
    if (className == "TSP")
        return std::make_unique<TSP>();
    if (className == "TOP")
        return std::make_unique<TOP>();
    return nullptr;
}

// A combo box shows its current item. A text edit shows none here: the
// help text has a test of its own.
QString textOf(const QObject *object)
{
    if (auto combo = qobject_cast<const QComboBox *>(object))
        return combo->currentText();
    return shownText(object);
}

// Presses the button that saves and closes. A failing QVERIFY returns from this helper only: the
// failure is recorded, but the calling test runs on to its next statement.
void clickSave(QDialog &dialog)
{
    // RS232's port list has buttons of its own; the save button is the form's.
    auto button = dialog.findChild<QPushButton *>("pushButton_rs232");
    // Only PARAMETRES names its save button plain pushButton; the other four forms use
    // pushButton_rs232, which is why that name is tried first.
    if (!button)
        button = dialog.findChild<QPushButton *>("pushButton");
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Steps of an operator's session with a value dialog: "set:<value>" types a
// value, "click" presses the button, "close" shuts the window without it.
template <typename Dialog>
void runValueSession(const QStringList &steps, qint32 expectedPending, double expectedValue)
{
    // One dialog serves all the steps, so what an earlier click stored is still there when a later
    // step runs. That is what the "second click replaces" and "closing keeps" rows depend on.
    Dialog dialog;
    QCOMPARE(dialog.requestPending, 0);
    QCOMPARE(dialog.requestedValue, 0.0);
    for (const QString &step : steps) {
        // A click or a close hides the window, so it is shown again before each step.
        dialog.show();
        if (step.startsWith("set:"))
            dialog.ui.doubleSpinBox->setValue(step.mid(4).toDouble());
        else if (step == "click")
            clickSave(dialog);
        else
            dialog.close();
        // Both ways of ending a step must leave the window hidden; setting a value must not be
        // judged by this, as it leaves the window open.
        if (!step.startsWith("set:"))
            QVERIFY(!dialog.isVisible());
    }
    QCOMPARE(dialog.requestPending, expectedPending);
    QCOMPARE(dialog.requestedValue, expectedValue);
}

// Puts at path what setup names: "none", "file" (holding content),
// "directory" or "fifo".
void createSettings(const QString &setup, const QString &path, const QByteArray &content)
{
    // With "none", or a name not listed here, nothing is created and the dialog finds no file at
    // the path.
    if (setup == "file")
        writeBytes(path, content);
    else if (setup == "directory")
        QVERIFY(QDir().mkpath(path));
    else if (setup == "fifo") {
        // mkfifo does not create missing directories, so the parent has to exist first.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // Mode 0600 gives the owner both directions: the dialog may try to read and FifoRescue can
        // open the writing end.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
}

// The line expected on the monitor when the path holds something other than a regular file. The
// path appears as the dialog spells it, relative to the current directory, so tests pass that same
// string.
QString ignoredReport(const QString &path)
{
    return "==> Fichier " + path + " ignoré : ce n'est pas un fichier ordinaire";
}

// Opens the FIFO's writing end if the test is still there after 5 s, so a
// dialog that blocks on reading it returns and the test fails rather than
// hanging the suite. An empty path watches nothing.
class FifoRescue
{
public:
    // Starts the watch at once, so the object has to exist before the dialog that may block. The
    // encoded name and the future are moved or copied into the task, which therefore touches
    // neither path nor this object's members.
    explicit FifoRescue(const QString &path)
    {
        if (path.isEmpty())
            return;
        // The async policy forces a separate thread. A deferred task would run only inside get(),
        // which is not reached while the dialog is blocked.
        m_rescued = std::async(
                std::launch::async, [done = m_done.get_future(), name = QFile::encodeName(path)] {
                    // The wait ends early when dismiss() fulfils the promise; false then means
                    // that no help was needed.
                    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
                        return false;
                    // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody has it
                    // open for reading, so this thread cannot hang in its turn. When a reader is
                    // waiting, the open releases it, and the close that follows gives it end of
                    // file.
                    const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                    if (writer >= 0)
                        ::close(writer);
                    // True says that the 5 s ran out, whether or not the open succeeded.
                    return true;
                });
    }
    // Covers leaving the scope without a call to dismiss(). A future from std::async waits for its
    // task when destroyed, so without the signal this would sit out the rest of the 5 s.
    ~FifoRescue()
    {
        if (m_rescued.valid())
            dismiss();
    }

    // Whether the writing end had to be opened; once the read is done.
    bool dismiss()
    {
        // The future is invalid when nothing is watched and also after an earlier get(). Returning
        // here keeps a second call from fulfilling the promise twice, which would throw.
        if (!m_rescued.valid())
            return false;
        // The signal has to come before get(): the other way round, get() would wait until the 5 s
        // had passed.
        m_done.set_value();
        return m_rescued.get();
    }

private:
    std::promise<void> m_done;
    std::future<bool> m_rescued;
};

// What a value dialog does with keystrokes typed over its field, then the
// button pressed with the mouse ("click") or Enter pressed in the field.
struct TypedOutcome
{
    // The defaults match neither result a test expects: an accepted entry has pending 1, a refused
    // one has a visible window and a refusal text. An outcome returned because the window never
    // became active therefore fails the test.
    bool visible = false;
    qint32 pending = 0;
    double value = 0.0;
    QString field;
    QString refusal; // empty when the refusal line is hidden
};

// Sends real key events to the field, so the dialog judges the text as typed, unlike
// runValueSession, where setValue has already clamped it. The outcome is a copy taken after the
// confirmation and stays usable once the dialog is gone.
template <typename Dialog>
TypedOutcome typeInto(Dialog &dialog, const QString &typed, const QString &how)
{
    // Showing again allows a second call on a dialog that an accepted entry has closed, as
    // refusalKeepsPendingRequest needs.
    dialog.show();
    dialog.activateWindow();
    // Keyboard focus takes effect only in the active window, so typing waits for that.
    if (!QTest::qWaitForWindowActive(&dialog))
        return {};
    QDoubleSpinBox *spinBox = dialog.ui.doubleSpinBox;
    // The spin box keeps its text in an inner line edit, and the keys go there. It has no member
    // in the form, so it is looked up by type.
    auto edit = spinBox->findChild<QLineEdit *>();
    spinBox->setFocus();
    // Selecting everything and deleting it removes the earlier value; otherwise "12.5" would be
    // added to the text already there. With nothing typed, the field is left empty for the "no
    // value" case.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, typed);
    if (how == "enter")
        QTest::keyClick(spinBox, Qt::Key_Return);
    else
        QTest::mouseClick(dialog.ui.pushButton_rs232, Qt::LeftButton);
    // Dialog is a template parameter, so the compiler needs the template keyword to read findChild
    // as a member template.
    auto refusal = dialog.template findChild<QLabel *>("label_refusal");
    // A child of a hidden window is not visible either, so an accepted entry, which closes the
    // dialog, comes back with an empty refusal whatever text the label holds.
    return {dialog.isVisible(), dialog.requestPending, dialog.requestedValue, spinBox->text(),
            refusal && refusal->isVisible() ? refusal->text() : QString()};
}

} // namespace

// Qt Test runs each private slot as a test, fed row by row by the slot of the same name ending in
// _data, with init() before and cleanup() after every row. Rows thus share nothing through files
// or the default locale, and each one starts with no settings saved.
class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void setpointLimits_data();
    void setpointLimits();

    void formElements_data();
    void formElements();
    void arrangement_data();
    void arrangement();
    void initialSize_data();
    void initialSize();
    void spinBoxRange_data();
    void spinBoxRange();
    void rs232HelpText();
    void captionsFit_data();
    void captionsFit();

    void rs232Load_data();
    void rs232Load();
    void parametresLoad_data();
    void parametresLoad();
    void save_data();
    void save();
    void failedSaveIsReported_data();
    void failedSaveIsReported();
    void delayFollowsTyping_data();
    void delayFollowsTyping();
    void openPort_data();
    void openPort();

    void modeRequest_data();
    void modeRequest();
    void valueRequest_data();
    void valueRequest();
    void typedValue_data();
    void typedValue();
    void refusalKeepsPendingRequest_data();
    void refusalKeepsPendingRequest();

private:
    // The tests and dialogs name their files relative to the current directory, as in
    // config/config_rs232.ini, so entering a scratch directory is enough to keep them away from
    // real settings.
    TemporaryCurrentDir m_dir;
    // The default locale as it was before the row, kept because typedValue changes it for the
    // whole process.
    QLocale m_locale;
};

// The directory is entered here, before a test builds its dialog, because a dialog reads its
// settings file while it is constructed.
void TestDialogs::init()
{
    m_dir.enter();
    m_locale = QLocale();
}

// Qt Test calls this after a failed row too, so neither a changed locale nor the scratch directory
// leaks into the next one.
void TestDialogs::cleanup()
{
    QLocale::setDefault(m_locale);
    m_dir.leave();
}

// One row per widget. The parent column is the direct parent, so a label moved out of its frame
// fails even if it still looks right.
void TestDialogs::formElements_data()
{
    // clang-format off
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<int>("pointSize"); // 0: the application's
    QTest::addColumn<QString>("text");

    // The five forms share this one caption on their save buttons.
    const QString save = "Sauver et fermer la fenêtre";
    QTest::newRow("RS232 button") << "RS232"
                                  << "pushButton_rs232"
                                  << "QPushButton"
                                  << "RS232" << 20 << save;
    QTest::newRow("RS232 frame") << "RS232"
                                 << "frame"
                                 << "QFrame"
                                 << "RS232" << 0 << "";
    QTest::newRow("RS232 label") << "RS232"
                                 << "label_2"
                                 << "QLabel"
                                 << "frame" << 14 << "Port série";
    QTest::newRow("RS232 field") << "RS232"
                                 << "lineEdit"
                                 << "QLineEdit"
                                 << "frame" << 14 << "COM1";
    QTest::newRow("RS232 help") << "RS232"
                                << "textEdit"
                                << "QTextEdit"
                                << "RS232" << 0 << "";

    QTest::newRow("PARAMETRES button") << "PARAMETRES"
                                       << "pushButton"
                                       << "QPushButton"
                                       << "PARAMETRES" << 20 << save;
    QTest::newRow("PARAMETRES frame") << "PARAMETRES"
                                      << "frame_2"
                                      << "QFrame"
                                      << "PARAMETRES" << 0 << "";
    QTest::newRow("PARAMETRES label") << "PARAMETRES"
                                      << "label_7"
                                      << "QLabel"
                                      << "frame_2" << 14 << "Délai entre chaque mesure (secondes)";
    QTest::newRow("PARAMETRES field") << "PARAMETRES"
                                      << "lineEdit"
                                      << "QLineEdit"
                                      << "frame_2" << 14 << "60";

    QTest::newRow("MA button") << "MA"
                               << "pushButton_rs232"
                               << "QPushButton"
                               << "MA" << 20 << save;
    QTest::newRow("MA frame") << "MA"
                              << "frame"
                              << "QFrame"
                              << "MA" << 0 << "";
    QTest::newRow("MA label") << "MA"
                              << "label_2"
                              << "QLabel"
                              << "frame" << 14 << "Mode";
    QTest::newRow("MA combo") << "MA"
                              << "comboBox"
                              << "QComboBox"
                              << "frame" << 14 << "Automatique";

    // TSP and TOP have the same widgets under the same names; only the caption beside the field
    // differs, so one loop describes both.
    for (const char *dialog : { "TSP", "TOP" }) {
        const QString label = QString(dialog) == "TSP" ? "Consigne" : "Puissance (%)";
        QTest::addRow("%s button", dialog) << dialog << "pushButton_rs232"
                                           << "QPushButton" << dialog << 20 << save;
        QTest::addRow("%s frame", dialog) << dialog << "frame"
                                          << "QFrame" << dialog << 0 << "";
        QTest::addRow("%s label", dialog) << dialog << "label_2"
                                          << "QLabel"
                                          << "frame" << 14 << label;
        QTest::addRow("%s spin box", dialog) << dialog << "doubleSpinBox"
                                             << "QDoubleSpinBox"
                                             << "frame" << 14 << "";
        // The refusal label exists from the start with no text. findChild finds hidden widgets as
        // well, so it can be checked here without provoking a refusal.
        QTest::addRow("%s refusal", dialog) << dialog << "label_refusal"
                                            << "QLabel" << dialog << 12 << "";
    }
    // clang-format on
}

void TestDialogs::formElements()
{
    QFETCH(QString, dialog);
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(int, pointSize);
    QFETCH(QString, text);

    const auto window = makeDialog(dialog);
    QCOMPARE(window->objectName(), dialog);
    // Without a parent the dialog is a window of its own.
    QVERIFY(!window->parentWidget());
    auto widget = window->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->metaObject()->className(), className);
    QCOMPARE(widget->parent()->objectName(), parentName);
    QCOMPARE(textOf(widget), text);

    const QFont appFont = QApplication::font();
    // A size of 0 in the table stands for a widget whose form sets none and which must follow the
    // application font. Family and weight have to follow it in every row.
    QCOMPARE(widget->font().pointSize(), pointSize ? pointSize : appFont.pointSize());
    QCOMPARE(widget->font().family(), appFont.family());
    QCOMPARE(widget->font().bold(), appFont.bold());
}

// Each list gives widgets in their expected order, and only neighbours are compared; the order of
// the rest follows from that.
void TestDialogs::arrangement_data()
{
    // clang-format off
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("topToBottom");
    QTest::addColumn<QStringList>("leftToRight");

    QTest::newRow("RS232") << "RS232" << QStringList{ "pushButton_rs232", "frame", "portPicker", "textEdit" }
                           << QStringList{ "label_2", "lineEdit" };
    QTest::newRow("PARAMETRES") << "PARAMETRES" << QStringList{ "pushButton", "frame_2" }
                                << QStringList{ "label_7", "lineEdit" };
    QTest::newRow("MA") << "MA" << QStringList{ "pushButton_rs232", "frame" }
                        << QStringList{ "label_2", "comboBox" };
    QTest::newRow("TSP") << "TSP" << QStringList{ "pushButton_rs232", "frame" }
                         << QStringList{ "label_2", "doubleSpinBox" };
    QTest::newRow("TOP") << "TOP" << QStringList{ "pushButton_rs232", "frame" }
                         << QStringList{ "label_2", "doubleSpinBox" };
    // clang-format on
}

void TestDialogs::arrangement()
{
    QFETCH(QString, dialog);
    QFETCH(QStringList, topToBottom);
    QFETCH(QStringList, leftToRight);

    const auto window = makeDialog(dialog);
    window->show();
    // Layouts place the widgets when the window is shown, so positions are read only after it is
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The listed widgets can have different parents, for instance a button in the window and a
    // field inside a frame, so their rectangles are converted to the window's coordinates before
    // they are compared.
    const auto globalRect = [&](const QString &name) {
        auto widget = window->findChild<QWidget *>(name);
        return widget ? QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()) : QRect();
    };
    // QRect's bottom is the last row inside the rectangle, so the strict comparison lets
    // neighbours touch but not overlap: a widget at 0 with height 30 ends at 29, and the next may
    // begin at 30. The same holds for right and left below.
    for (qsizetype i = 1; i < topToBottom.size(); ++i)
        QVERIFY2(globalRect(topToBottom[i - 1]).bottom() < globalRect(topToBottom[i]).top(),
                 qPrintable(topToBottom[i - 1] + " above " + topToBottom[i]));
    for (qsizetype i = 1; i < leftToRight.size(); ++i)
        QVERIFY2(globalRect(leftToRight[i - 1]).right() < globalRect(leftToRight[i]).left(),
                 qPrintable(leftToRight[i - 1] + " left of " + leftToRight[i]));
}

void TestDialogs::initialSize_data()
{
    // clang-format off
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("designSize");

    QTest::newRow("RS232") << "RS232"
                           << "Configuration RS232" << QSize(480, 416);
    QTest::newRow("PARAMETRES") << "PARAMETRES"
                                << "Paramètres de la mesure" << QSize(499, 179);
    QTest::newRow("MA") << "MA"
                        << "Configuration du mode" << QSize(400, 121);
    QTest::newRow("TSP") << "TSP"
                         << "Configuration de la consigne" << QSize(400, 121);
    QTest::newRow("TOP") << "TOP"
                         << "Configuration de la puissance" << QSize(400, 121);
    // clang-format on
}

void TestDialogs::initialSize()
{
    QFETCH(QString, dialog);
    QFETCH(QString, title);
    QFETCH(QSize, designSize);

    const auto window = makeDialog(dialog);
    QCOMPARE(window->windowTitle(), title);
    // The size is read before the window is shown. The designed size holds unless the fonts need
    // more, and each dimension is judged alone: a design of 400x121 with a hint of 420x100 gives
    // 420x121.
    QCOMPARE(window->size(), designSize.expandedTo(window->minimumSizeHint()));
    QVERIFY(!window->isModal());
}

void TestDialogs::spinBoxRange_data()
{
    // clang-format off
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<double>("maximum");

    QTest::newRow("TSP") << "TSP" << 500.0;
    QTest::newRow("TOP") << "TOP" << 100.0;
    // clang-format on
}

void TestDialogs::spinBoxRange()
{
    QFETCH(QString, dialog);
    QFETCH(double, maximum);

    const auto window = makeDialog(dialog);
    auto spinBox = window->findChild<QDoubleSpinBox *>("doubleSpinBox");
    QVERIFY(spinBox);
    // These are the limits the form starts with; setpointLimits covers a TSP whose range has been
    // changed.
    QCOMPARE(spinBox->minimum(), 0.0);
    QCOMPARE(spinBox->maximum(), maximum);
    QCOMPARE(spinBox->decimals(), 2);
    QCOMPARE(spinBox->singleStep(), 1.0);
    QCOMPARE(spinBox->value(), 0.0);

    // A step below the minimum stays at it and does not wrap round to the maximum.
    spinBox->stepDown();
    QCOMPARE(spinBox->value(), 0.0);
    // Half a unit below the top, a full step would overshoot: for TSP 499.5 + 1 is 500.5, which
    // has to be held at 500.
    spinBox->setValue(maximum - 0.5);
    spinBox->stepUp();
    QCOMPARE(spinBox->value(), maximum);
    // The field shows two decimals even for a whole number, with the separator of the current
    // locale.
    QCOMPARE(spinBox->text(), QLocale().toString(maximum, 'f', 2));
}

// The instrument's limits from config_liaison.ini: the range text, the
// refusal naming the range, and 850 °C taken exactly.
void TestDialogs::setpointLimits_data()
{
    // Decimals are written with a dot here; the test turns it into the locale's separator before
    // typing.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");

    QTest::newRow("850") << "850" << true;
    QTest::newRow("1200, the top") << "1200" << true;
    QTest::newRow("-50, the bottom") << "-50" << true;
    // One hundredth is the smallest step two decimals allow, so this is the first value past the
    // top.
    QTest::newRow("1200.01") << "1200.01" << false;
    QTest::newRow("-51") << "-51" << false;
}

void TestDialogs::setpointLimits()
{
    QFETCH(QString, typed);
    QFETCH(bool, taken);

    TSP dialog;
    // The range must be set before typing, since the form's own limits of 0 to 500 would refuse
    // 850 and 1200 as well as anything negative.
    dialog.ui.setRange(-50, 1200);
    // The label's numbers go through the locale, so where digits are grouped the top limit carries
    // a separator, as in 1,200 for US English.
    QCOMPARE(dialog.ui.label_range->text(),
             QStringLiteral("°C, de %1 à %2")
                     .arg(QLocale().toString(-50), QLocale().toString(1200)));
    const TypedOutcome outcome = typeInto(
            dialog, QString(typed).replace(QLatin1Char('.'), QLocale().decimalPoint()), "click");
    if (taken) {
        QCOMPARE(outcome.pending, 1);
        QCOMPARE(outcome.value, typed.toDouble());
        return;
    }
    QCOMPARE(outcome.pending, 0);
    // Unlike the range label, the refusal writes its limits without digit grouping, whatever the
    // locale.
    QCOMPARE(outcome.refusal, QStringLiteral("Valeur hors limites : -50 à 1200"));
    // The wider limits make the label longer than the form's own ones do, so its room is measured
    // with them in place.
    const TextRoom room = textRoom(dialog.ui.label_range);
    QVERIFY(room.fits());
}

void TestDialogs::rs232HelpText()
{
    RS232 dialog;
    const QStringList expected{
            "Les valeurs possibles du port série en mode Windows sont :",
            "COM1",
            "COM2",
            "COM3",
            "etc.",
            "",
            "Les valeurs possibles du port série en mode Linux sont :",
            "/dev/ttyS0",
            "/dev/ttyS1",
            "/dev/ttyUSB0 (adaptateur USB)",
            "/dev/ttyACM0",
            "/dev/serial/by-id/… (le même adaptateur d'un branchement à l'autre)",
            "...",
    };
    // The help is compared paragraph by paragraph, one text block for each expected line.
    const QTextDocument *document = dialog.ui.textEdit->document();
    // Equal counts are checked first, because the loop below steps through both lists together and
    // would otherwise walk past the last block or leave some unread.
    QCOMPARE(document->blockCount(), expected.size());
    QVERIFY(!dialog.ui.textEdit->isReadOnly());

    QTextBlock block = document->begin();
    for (const QString &line : expected) {
        QCOMPARE(block.text(), line);
        const QTextBlockFormat format = block.blockFormat();
        QCOMPARE(format.topMargin(), 0.0);
        QCOMPARE(format.bottomMargin(), 0.0);
        QCOMPARE(format.leftMargin(), 0.0);
        QCOMPARE(format.rightMargin(), 0.0);
        // An empty paragraph's height comes from its block's own format.
        if (line.isEmpty())
            QCOMPARE(block.charFormat().fontPointSize(), 10.0);
        // A paragraph is made of fragments, each with its own character format, so a single word
        // in another size or font is noticed. An empty paragraph has no fragment, which is why it
        // is checked separately above.
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            QCOMPARE(fragment.fragment().charFormat().fontPointSize(), 10.0);
            QCOMPARE(fragment.fragment().charFormat().fontFamilies().toStringList(),
                     QStringList{"MS Shell Dlg 2"});
        }
        block = block.next();
    }
}

void TestDialogs::captionsFit_data()
{
    // clang-format off
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("refused"); // typed and refused first, to show the refusal line

    for (const char *dialog : { "RS232", "PARAMETRES", "MA", "TSP", "TOP" })
        QTest::newRow(dialog) << dialog << "";
    // Each value lies above its dialog's own maximum, 500 for TSP and 100 for TOP, so the refusal
    // line appears and takes part in the measurement.
    QTest::newRow("TSP refusal") << "TSP" << "600";
    QTest::newRow("TOP refusal") << "TOP" << "150";
    // clang-format on
}

void TestDialogs::captionsFit()
{
    QFETCH(QString, dialog);
    QFETCH(QString, refused);

    const auto window = makeDialog(dialog);
    // Rows without a refusal only need the window laid out. The others need the concrete class,
    // because typeInto reads the form and the request members, which QDialog does not have.
    if (refused.isEmpty()) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    } else if (auto tsp = qobject_cast<TSP *>(window.get())) {
        // A visible outcome proves that the value was refused and the window stayed open. It is
        // false too if the window never became active.
        QVERIFY(typeInto(*tsp, refused, "click").visible);
    } else {
        QVERIFY(typeInto(*qobject_cast<TOP *>(window.get()), refused, "click").visible);
    }
    // The 150 % run is only one if the factor took effect.
    QCOMPARE(window->devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble());

    // Names of the widgets actually measured. The count at the end keeps the test from passing
    // because the loop skipped everything: two are required, or three when the refusal line shows.
    QStringList measured;
    const auto widgets = window->findChildren<QWidget *>();
    for (const QWidget *widget : widgets) {
        // Widgets that are hidden or have no text to fit are left out, so an unused refusal label
        // does not count.
        const TextRoom room = textRoom(widget);
        if (!widget->isVisible() || room.needed.isEmpty())
            continue;
        measured << widget->objectName();
        QVERIFY2(room.fits(),
                 qPrintable(QString("%1 needs %2x%3, has %4x%5")
                                    .arg(widget->objectName())
                                    .arg(room.needed.width())
                                    .arg(room.needed.height())
                                    .arg(room.available.width())
                                    .arg(room.available.height())));
    }
    // The save button and the caption at least.
    QVERIFY2(measured.size() >= (refused.isEmpty() ? 2 : 3), qPrintable(measured.join(", ")));
}

void TestDialogs::rs232Load_data()
{
    // clang-format off
    QTest::addColumn<QString>("setup"); // see createSettings
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("reported");

    // A missing file is normal and goes unreported: the field keeps the form's text.
    QTest::newRow("no file") << "none" << QByteArray() << "COM1" << false;
    // Only the first line counts, and its line ending is removed whether or not more text follows.
    QTest::newRow("first line of several") << "file" << QByteArray("COM3\r\nCOM4\r\n") << "COM3" << false;
    QTest::newRow("spaces kept") << "file" << QByteArray(" COM2 ") << " COM2 " << false;
    // An empty file is not the same as a missing one: it empties the field instead of leaving COM1
    // there.
    QTest::newRow("empty file") << "file" << QByteArray() << "" << false;
    // A directory or a FIFO at the path leaves the form's default and gives one monitor line.
    QTest::newRow("directory") << "directory" << QByteArray() << "COM1" << true;
    QTest::newRow("FIFO") << "fifo" << QByteArray() << "COM1" << true;
    // clang-format on
}

// Builds the dialog on the settings file as setup leaves it, checks it with
// check, and gives the monitor lines it sent.
template <typename Dialog, typename Check>
QStringList loadDialog(const QString &setup, const QString &path, const QByteArray &content,
                       Check check)
{
    // The file has to be in place before the dialog is built, as the constructor is what reads it.
    createSettings(setup, path, content);
    QStringList reports;
    // The watch starts before the dialog is constructed, since that is where a read of the FIFO
    // would block. For other setups the path is empty and no thread is started.
    FifoRescue rescue(setup == "fifo" ? path : QString());
    Dialog dialog;
    if (rescue.dismiss()) {
        // QFAIL ends in a plain return, which does not compile in a function that returns a value,
        // so the failure is recorded directly and the function returns by hand.
        QTest::qFail("the dialog blocked on the FIFO", __FILE__, __LINE__);
        return reports;
    }
    // The callback can be set only after the constructor has returned, so a problem met while
    // loading arrives later, through the event loop. Without processEvents the list would stay
    // empty even for a directory.
    dialog.reportError = [&](const QString &message) { reports << message; };
    QCoreApplication::processEvents();
    check(dialog);
    return reports;
}

void TestDialogs::rs232Load()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, content);
    QFETCH(QString, field);
    QFETCH(bool, reported);

    const QString path = "config/config_rs232.ini";
    // The comparison sits in the lambda because the dialog exists only inside loadDialog. If it
    // fails it leaves the lambda alone, and the reports are still compared afterwards.
    const QStringList reports = loadDialog<RS232>(setup, path, content, [&](RS232 &dialog) {
        QCOMPARE(dialog.ui.lineEdit->text(), field);
    });
    QCOMPARE(reports, reported ? QStringList{ignoredReport(path)} : QStringList());
}

// The field and the delay are separate columns because they can differ: a file with "3" shows 3
// while 5 seconds are in effect, the lowest delay there is.
void TestDialogs::parametresLoad_data()
{
    // clang-format off
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("delay");
    QTest::addColumn<bool>("reported");

    QTest::newRow("no file") << "none" << QByteArray() << "60" << 60 << false;
    QTest::newRow("first line of several") << "file" << QByteArray("30\r\n90\r\n") << "30" << 30 << false;
    // The text is shown as the number it stands for, so the zeros disappear from the field.
    QTest::newRow("leading zeros") << "file" << QByteArray("007") << "7" << 7 << false;
    QTest::newRow("below the floor") << "file" << QByteArray("3") << "3" << 5 << false;
    // Text that is not a number shows as 0, and the floor then raises the delay to 5, not to the
    // default of 60.
    QTest::newRow("letters") << "file" << QByteArray("abc") << "0" << 5 << false;
    QTest::newRow("empty file") << "file" << QByteArray() << "0" << 5 << false;
    QTest::newRow("directory") << "directory" << QByteArray() << "60" << 60 << true;
    QTest::newRow("FIFO") << "fifo" << QByteArray() << "60" << 60 << true;
    // clang-format on
}

void TestDialogs::parametresLoad()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, content);
    QFETCH(QString, field);
    QFETCH(int, delay);
    QFETCH(bool, reported);

    const QString path = "config/config_parametres.ini";
    const QStringList reports
            = loadDialog<PARAMETRES>(setup, path, content, [&](PARAMETRES &dialog) {
                  QCOMPARE(dialog.ui.lineEdit->text(), field);
                  QCOMPARE(dialog.measurementDelay(), delay);
              });
    QCOMPARE(reports, reported ? QStringList{ignoredReport(path)} : QStringList());
    // Loading must not write the file back: "007" stays on disk although the field shows 7.
    if (setup == "file")
        QCOMPARE(readBytes(path), content);
}

void TestDialogs::save_data()
{
    // clang-format off
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    // What a new dialog shows after reading the saved file. It differs from the text where loading
    // turns it into a number: "abc" is saved as typed and comes back as 0.
    QTest::addColumn<QString>("reloaded");

    const QString rs232 = "config/config_rs232.ini";
    const QString parametres = "config/config_parametres.ini";
    QTest::newRow("port name with spaces") << "RS232" << rs232 << " COM2 "
                                           << " COM2 ";
    QTest::newRow("empty port name") << "RS232" << rs232 << ""
                                     << "";
    QTest::newRow("device path") << "RS232" << rs232 << "/dev/ttyS1"
                                 << "/dev/ttyS1";
    QTest::newRow("delay") << "PARAMETRES" << parametres << "120"
                           << "120";
    QTest::newRow("delay of letters") << "PARAMETRES" << parametres << "abc"
                                      << "0";
    QTest::newRow("delay with zeros") << "PARAMETRES" << parametres << "007"
                                      << "7";
    QTest::newRow("empty delay") << "PARAMETRES" << parametres << ""
                                 << "0";
    // clang-format on
}

void TestDialogs::save()
{
    QFETCH(QString, dialog);
    QFETCH(QString, path);
    QFETCH(QString, text);
    QFETCH(QString, reloaded);

    // The earlier content is longer than any text saved here, so a save that overwrote without
    // truncating would leave a tail behind and fail the byte comparison.
    writeBytes(path, "a longer earlier line\r\nand a second one");
    // Declared outside the block so that it outlives the dialog, whose callback holds a reference
    // to it.
    QStringList reports;
    {
        const auto window = makeDialog(dialog);
        auto field = window->findChild<QLineEdit *>("lineEdit");
        // Each class has its own reportError and QDialog has none, so the concrete type is needed.
        // The table names two dialogs only, which makes the second cast certain to succeed.
        if (auto rs232 = qobject_cast<RS232 *>(window.get()))
            rs232->reportError = [&](const QString &message) { reports << message; };
        else
            qobject_cast<PARAMETRES *>(window.get())->reportError
                    = [&](const QString &message) { reports << message; };

        window->show();
        field->setText(text);
        clickSave(*window);
        QVERIFY(!window->isVisible());
        // Saving leaves the field as typed; turning "abc" into 0 happens on loading.
        QCOMPARE(field->text(), text);
    }
    // The file holds the field's characters and nothing more, not even a line ending.
    QCOMPARE(readBytes(path), text.toLatin1());
    QCOMPARE(reports, QStringList());

    // The first dialog is already destroyed, so the text found here can come only from the file.
    const auto next = makeDialog(dialog);
    QCOMPARE(next->findChild<QLineEdit *>("lineEdit")->text(), reloaded);
}

void TestDialogs::failedSaveIsReported_data()
{
    // clang-format off
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("message");

    QTest::newRow("RS232") << "RS232"
                           << "==> Erreur d'écriture du fichier config/config_rs232.ini";
    QTest::newRow("PARAMETRES") << "PARAMETRES"
                                << "==> Erreur d'écriture du fichier config/config_parametres.ini";
    // clang-format on
}

void TestDialogs::failedSaveIsReported()
{
    QFETCH(QString, dialog);
    QFETCH(QString, message);

    // A regular file called config makes it impossible to create config/ or anything in it. Unlike
    // permission bits, this also stops a process running as root.
    writeBytes("config", "a file where the directory should be");
    const auto window = makeDialog(dialog);
    QStringList reports;
    if (auto rs232 = qobject_cast<RS232 *>(window.get()))
        rs232->reportError = [&](const QString &report) { reports << report; };
    else
        qobject_cast<PARAMETRES *>(window.get())->reportError
                = [&](const QString &report) { reports << report; };

    auto field = window->findChild<QLineEdit *>("lineEdit");
    window->show();
    field->setText("42");
    clickSave(*window);

    // The window closes even though nothing was written; the monitor line is the only sign of the
    // failure.
    QVERIFY(!window->isVisible());
    // Exactly one line is expected, so loading must not report anything about the blocked path
    // either.
    QCOMPARE(reports, QStringList{message});
    QCOMPARE(field->text(), QString("42"));
    QCOMPARE(readBytes("config"), QByteArray("a file where the directory should be"));
}

void TestDialogs::delayFollowsTyping_data()
{
    // clang-format off
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("delay");

    // One above the floor of 5 seconds; the row with 5 is the floor itself, and what cannot be
    // read as a number falls back to it.
    QTest::newRow("six") << "6" << 6;
    QTest::newRow("two minutes") << "120" << 120;
    QTest::newRow("five") << "5" << 5;
    QTest::newRow("letters") << "abc" << 5;
    QTest::newRow("cleared") << "" << 5;
    // The largest 32-bit int is 2147483647, so this is the first number that does not fit, and it
    // counts like letters.
    QTest::newRow("beyond int") << "2147483648" << 5;
    // clang-format on
}

void TestDialogs::delayFollowsTyping()
{
    QFETCH(QString, typed);
    QFETCH(int, delay);

    PARAMETRES dialog;
    // With no settings file in the scratch directory the form's 60 applies.
    QCOMPARE(dialog.measurementDelay(), 60);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.ui.lineEdit->setFocus();
    dialog.ui.lineEdit->selectAll();
    QTest::keyClick(dialog.ui.lineEdit, Qt::Key_Delete);
    // The keys arrive one by one, so "120" passes through 1 and 12; only the delay after the last
    // key is checked.
    QTest::keyClicks(dialog.ui.lineEdit, typed);
    // The field takes letters and oversized numbers as typed, so it is the delay that has to cope
    // with them.
    QCOMPARE(dialog.ui.lineEdit->text(), typed);
    QCOMPARE(dialog.measurementDelay(), delay);

    // Closed without the button: the delay stays in effect, the file untouched.
    dialog.close();
    QCOMPARE(dialog.measurementDelay(), delay);
    QVERIFY(!QFile::exists("config/config_parametres.ini"));
}

void TestDialogs::openPort_data()
{
    // clang-format off
    QTest::addColumn<QString>("name"); // "pty": a live pseudo-terminal
    QTest::addColumn<bool>("withCurrent");
    QTest::addColumn<bool>("opens");

    QTest::newRow("live device") << "pty" << false << true;
    QTest::newRow("live device, old port released") << "pty" << true << true;
    // The old port must go even though the new one cannot be opened, leaving the link with none.
    QTest::newRow("no such device, old port released") << "/nonexistent/ttyS9" << true << false;
    QTest::newRow("empty name") << "" << false << false;
    // clang-format on
}

// The link opens the name the field shows and lets go of the port it had.
void TestDialogs::openPort()
{
    QFETCH(QString, name);
    QFETCH(bool, withCurrent);
    QFETCH(bool, opens);

    // Two terminals, so that the old port and the new one are different devices. They are declared
    // before the link and therefore destroyed after it, once it has let go of them.
    PtyPeer peer;
    PtyPeer other;
    RS232 dialog;
    ControllerLink link;
    // A QPointer turns null when its object is deleted, which is how the test sees that the old
    // port is gone. No events are processed in between, so the deletion has to happen within
    // open().
    QPointer<QSerialPort> current;
    if (withCurrent) {
        QVERIFY(link.open(other.devicePath()));
        current = link.port();
    }
    // Typed and never saved: the field alone names the port.
    dialog.ui.lineEdit->setText(name == "pty" ? peer.devicePath() : name);
    QCOMPARE(dialog.portName(), dialog.ui.lineEdit->text());
    QCOMPARE(link.open(dialog.portName()), opens);
    // Holds trivially where there was no old port, since the pointer was never set.
    QVERIFY(current.isNull());
    // After a failed open the link must have no port at all, not a closed one.
    QCOMPARE(bool(link.port()), opens);
    if (link.port()) {
        QVERIFY(link.port()->isOpen());
        QCOMPARE(link.port()->baudRate(), qint32(QSerialPort::Baud9600));
    }
    // Opening a port uses the field's text without saving it; only the button writes the file.
    QVERIFY(!QFile::exists("config/config_rs232.ini"));
}

// Mode 0 means that nothing is requested; otherwise it is the chosen item's index plus one, so
// Automatique gives 1 and Manuel gives 2.
void TestDialogs::modeRequest_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("steps"); // an item to choose, "click" or "close"
    QTest::addColumn<int>("requestedMode");

    // Pressing the button without choosing anything still makes a request, for the item shown at
    // the start.
    QTest::newRow("untouched") << QStringList{ "click" } << 1;
    QTest::newRow("manual") << QStringList{ "Manuel", "click" } << 2;
    QTest::newRow("second click replaces")
            << QStringList{ "Manuel", "click", "Automatique", "click" } << 1;
    QTest::newRow("closed without the button") << QStringList{ "Manuel", "close" } << 0;
    // The second choice is dropped by closing, and the 2 from the earlier click stays.
    QTest::newRow("closing keeps a pending request")
            << QStringList{ "Manuel", "click", "Automatique", "close" } << 2;
    // clang-format on
}

void TestDialogs::modeRequest()
{
    QFETCH(QStringList, steps);
    QFETCH(int, requestedMode);

    MA dialog;
    QCOMPARE(dialog.requestedMode, 0);
    QCOMPARE(dialog.ui.comboBox->count(), 2);
    QCOMPARE(dialog.ui.comboBox->itemText(0), QString("Automatique"));
    QCOMPARE(dialog.ui.comboBox->itemText(1), QString("Manuel"));
    // In a combo box that cannot be edited, setCurrentText selects the item with that text and
    // ignores an unknown one, so the steps below have to spell the items exactly.
    QVERIFY(!dialog.ui.comboBox->isEditable());

    for (const QString &step : steps) {
        // Choosing an item stores nothing by itself; the request is made by the click, which also
        // hides the window, hence the show before every step.
        dialog.show();
        if (step == "click")
            clickSave(dialog);
        else if (step == "close")
            dialog.close();
        else
            dialog.ui.comboBox->setCurrentText(step);
        if (step == "click" || step == "close")
            QVERIFY(!dialog.isVisible());
    }
    QCOMPARE(dialog.requestedMode, requestedMode);
}

// These values are set through the spin box, so anything out of range is clamped and accepted.
// typedValue covers the same fields with typed text, where it is refused.
void TestDialogs::valueRequest_data()
{
    // clang-format off
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("pending");
    QTest::addColumn<double>("value");

    for (const char *dialog : { "TSP", "TOP" }) {
        const double maximum = QString(dialog) == "TSP" ? 500.0 : 100.0;
        // A request for 0 is a real one, so the pending flag is needed to tell it from having no
        // request.
        QTest::addRow("%s untouched", dialog) << dialog << QStringList{ "click" } << 1 << 0.0;
        QTest::addRow("%s two decimals", dialog)
                << dialog << QStringList{ "set:42.456", "click" } << 1 << 42.46;
        QTest::addRow("%s above range", dialog)
                << dialog << QStringList{ "set:9999", "click" } << 1 << maximum;
        QTest::addRow("%s below range", dialog)
                << dialog << QStringList{ "set:-5", "click" } << 1 << 0.0;
        QTest::addRow("%s second click replaces", dialog)
                << dialog << QStringList{ "set:10", "click", "set:20.5", "click" } << 1 << 20.5;
        QTest::addRow("%s closed without the button", dialog)
                << dialog << QStringList{ "set:42", "close" } << 0 << 0.0;
        // The first click leaves 42 pending. The 43 set afterwards is never confirmed, and closing
        // must not let it replace the 42.
        QTest::addRow("%s closing keeps a pending value", dialog)
                << dialog << QStringList{ "set:42", "click", "set:43", "close" } << 1 << 42.0;
    }
    // clang-format on
}

void TestDialogs::valueRequest()
{
    QFETCH(QString, dialog);
    QFETCH(QStringList, steps);
    QFETCH(int, pending);
    QFETCH(double, value);

    // The two classes are passed as template arguments, so the same session runs on each one's own
    // members.
    if (dialog == "TSP")
        runValueSession<TSP>(steps, pending, value);
    else
        runValueSession<TOP>(steps, pending, value);
}

void TestDialogs::typedValue_data()
{
    // clang-format off
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("locale"); // "en" or "fr"
    QTest::addColumn<QString>("how");    // see typeInto
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("value");   // written, when refusal is empty
    QTest::addColumn<QString>("refusal");

    const QString setpointRange = "Valeur hors limites : 0 à 500";
    const QString powerRange = "Valeur hors limites : 0 à 100";
    const QString notANumber = "Valeur non numérique";
    const QString empty = "Aucune valeur saisie";
    // The main cases run in both locales and with both ways of confirming. The decimal comma and
    // the dot must work in either locale, and Enter must apply the same checks as the button.
    for (const char *locale : { "en", "fr" }) {
        for (const char *how : { "click", "enter" }) {
            const auto row = [&](const char *dialog, const char *typed, double value,
                                 const QString &refusal) {
                QTest::addRow("%s %s %s \"%s\"", dialog, locale, how, typed)
                        << dialog << locale << how << typed << value << refusal;
            };
            row("TSP", "12,5", 12.5, "");
            row("TSP", "12.5", 12.5, "");
            row("TSP", "600", 0, setpointRange);
            // The largest double is about 1.8e308, so this has no finite value. It is refused as
            // not numeric, unlike the long run of digits further down, which is finite and merely
            // out of range.
            row("TSP", "1e309", 0, notANumber);
            row("TSP", "", 0, empty);
            row("TOP", "12,5", 12.5, "");
            row("TOP", "150", 0, powerRange);
        }
    }
    // The remaining cases depend on the text alone, so one locale and the mouse are enough.
    const auto row = [](const char *dialog, const char *typed, double value,
                        const QString &refusal) {
        QTest::addRow("%s \"%s\"", dialog, typed)
                << dialog << "fr" << "click" << typed << value << refusal;
    };
    row("TSP", "500", 500, "");
    row("TSP", "500,00", 500, "");
    row("TSP", "0", 0, "");
    // Accepted as zero; the test also checks that the minus sign does not survive in the stored
    // value.
    row("TSP", "-0", 0, "");
    row("TSP", ",5", 0.5, "");
    row("TSP", "007.25", 7.25, "");
    // Spaces around the number are ignored, but a space inside it, as in "1 250", makes it not
    // numeric.
    row("TSP", " 42 ", 42, "");
    row("TSP", "499,99", 499.99, "");
    row("TSP", "500,01", 0, setpointRange);
    row("TSP", "-5", 0, setpointRange);
    row("TSP", "99999999999999999999999999999999999999", 0, setpointRange);
    // A third decimal is refused rather than rounded, whereas a value set by the program, such as
    // 42.456 in valueRequest, is rounded.
    row("TSP", "12,555", 0, "2 décimales au plus");
    // Text that could still become a number with more typing gets its own message, apart from text
    // that cannot.
    row("TSP", "12,", 0, "Valeur incomplète");
    row("TSP", "-", 0, "Valeur incomplète");
    row("TSP", "12,5,0", 0, notANumber);
    row("TSP", "1 250", 0, notANumber);
    row("TSP", "abc", 0, notANumber);
    row("TSP", "0x10", 0, notANumber);
    row("TOP", "100", 100, "");
    row("TOP", "100,5", 0, powerRange);
    row("TOP", "", 0, empty);
    // clang-format on
}

void TestDialogs::typedValue()
{
    QFETCH(QString, dialog);
    QFETCH(QString, locale);
    QFETCH(QString, how);
    QFETCH(QString, typed);
    QFETCH(double, value);
    QFETCH(QString, refusal);

    // The default locale has to change before the dialog is built, because a widget without a
    // parent takes it on creation. cleanup() puts the old one back.
    QLocale::setDefault(locale == "fr" ? QLocale(QLocale::French, QLocale::France)
                                       : QLocale(QLocale::English, QLocale::UnitedStates));
    // A generic lambda, since TSP and TOP are separate types whose forms cannot be reached through
    // QDialog.
    const auto run = [&](auto &window) {
        // An earlier value, so that an entry which falls back to it shows.
        window.ui.doubleSpinBox->setValue(42);
        return typeInto(window, typed, how);
    };
    TypedOutcome outcome;
    if (dialog == "TSP") {
        TSP window;
        outcome = run(window);
    } else {
        TOP window;
        outcome = run(window);
    }

    // The refusal is compared first, so that a mismatch shows the message the dialog gave and not
    // just a wrong flag.
    QCOMPARE(outcome.refusal, refusal);
    QCOMPARE(outcome.visible, !refusal.isEmpty());
    if (refusal.isEmpty()) {
        QCOMPARE(outcome.pending, 1);
        QCOMPARE(outcome.value, value);
        // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
        QVERIFY(!std::signbit(outcome.value));
    } else {
        QCOMPARE(outcome.pending, 0);
        // The 42 placed in the field beforehand must not be requested in place of the refused
        // text.
        QCOMPARE(outcome.value, 0.0);
        // The refused text stays as typed, so the operator can correct it.
        QCOMPARE(outcome.field, typed);
    }
}

void TestDialogs::refusalKeepsPendingRequest_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("TSP") << "TSP";
    QTest::newRow("TOP") << "TOP";
}

void TestDialogs::refusalKeepsPendingRequest()
{
    QFETCH(QString, dialog);

    // Takes one window through an accepted entry, a refused one and a close, and checks after each
    // that the first value is still the pending one.
    const auto run = [](auto &window) {
        QCOMPARE(typeInto(window, "42,5", "click").pending, 1);
        // 1000 is above both maximums, 500 and 100, so the same steps serve either dialog. The
        // window was closed by the accepted entry and typeInto shows it again.
        const TypedOutcome refused = typeInto(window, "1000", "click");
        QVERIFY(refused.visible);
        QCOMPARE(refused.pending, 1);
        QCOMPARE(refused.value, 42.5);
        QVERIFY(!refused.refusal.isEmpty());

        // Typing again takes the refusal away; closing drops the entry.
        auto edit = window.ui.doubleSpinBox->template findChild<QLineEdit *>();
        // The key shortens 1000 to 100. Any edit is meant to hide the refusal, before the new text
        // is confirmed.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(!window.template findChild<QLabel *>("label_refusal")->isVisible());
        window.close();
        // The close discards the 100 left in the field and leaves the 42.5 waiting.
        QCOMPARE(window.requestPending, 1);
        QCOMPARE(window.requestedValue, 42.5);
    };
    if (dialog == "TSP") {
        TSP window;
        run(window);
    } else {
        TOP window;
        run(window);
    }
}

// The macro supplies main() with the application object that widgets need. The moc file is
// included below because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
