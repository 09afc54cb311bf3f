// The main window as the operator first sees it: every element of the form
// where it belongs, looking as it should, and wired to its slot by name.
#include "alarmview/alarmview.h"
#include "app/kolvane.h"
#include "programtab/programtab.h"
#include "trend/trendtab.h"
#include "support/windowlink.h"
#include "support/ptypeer.h"
#include "support/widgettext.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QPointer>
#include <QSerialPort>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTextCursor>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>

// Compares the main window with tables of expected names, parents, fonts, layouts and colours,
// then tries its buttons, dialogs, monitor, closing and destruction. Most tests share one window
// made in initTestCase(), because the data functions store pointers to its widgets in their rows.
// init() hides its dialogs and empties its monitor, cleanup() removes "config" from the temporary
// current folder, and a test that changes anything else in the shared window puts it back. Tests
// about construction or destruction build their own window. The declaration here lets spacer
// pointers serve as a data column, since spacers are not QObjects.
Q_DECLARE_METATYPE(QSpacerItem *)

namespace {

// A text edit is read as plain text, so its HTML form never enters a comparison. Other kinds of
// object are left to shownText().
QString textOf(const QObject *object)
{
    if (auto edit = qobject_cast<const QTextEdit *>(object))
        return edit->toPlainText();
    return shownText(object);
}

// Position of a named widget or layout in a grid (row, column) or in a box
// (index, 0); (-1, -1) when it is not there.
QPoint placeOf(QLayout *layout, const QString &name)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        // A spacer item has neither widget nor layout, so object ends up null and the item is
        // skipped. The cast gives both branches one type.
        const QObject *object
                = item->widget() ? static_cast<QObject *>(item->widget()) : item->layout();
        if (!object || object->objectName() != name)
            continue;
        if (auto grid = qobject_cast<QGridLayout *>(layout)) {
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            // A span over several cells gets its own impossible position, so a failing row tells a
            // widget that spreads, (-2, -2), from one that is missing, (-1, -1).
            if (rowSpan != 1 || columnSpan != 1)
                return QPoint(-2, -2);
            return QPoint(row, column);
        }
        return QPoint(i, 0);
    }
    return QPoint(-1, -1);
}

// What a second translation of the form must leave alone, taken before and after the call in
// retranslateChangesNothing().
struct FormSnapshot
{
    QString title;
    QStringList tabTexts;
    int currentIndex = -1;
    QMap<QString, QString> texts;
    // Counts all descendants, unnamed ones and layouts included, so an object created a second
    // time shows even if no text changes.
    qsizetype objectCount = 0;
    QSize size;

    bool operator==(const FormSnapshot &) const = default;
};

FormSnapshot snapshotOf(KOLVANE &window)
{
    FormSnapshot snapshot;
    snapshot.title = window.windowTitle();
    for (int i = 0; i < window.ui.tabWidget->count(); ++i)
        snapshot.tabTexts << window.ui.tabWidget->tabText(i);
    snapshot.currentIndex = window.ui.tabWidget->currentIndex();
    const auto widgets = window.findChildren<QWidget *>();
    for (const QWidget *widget : widgets) {
        // The name is the map's key, so unnamed widgets can't be told apart and are left out.
        // Where two widgets share a name, the later one's text stays.
        if (!widget->objectName().isEmpty())
            snapshot.texts.insert(widget->objectName(), textOf(widget));
    }
    snapshot.objectCount = window.findChildren<QObject *>().size();
    snapshot.size = window.size();
    return snapshot;
}

} // namespace

// Qt Test runs the slots in the order they are declared here, which is why the place of the last
// one matters.
class TestWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void widgets_data();
    void widgets();
    void layouts_data();
    void layouts();
    void placement_data();
    void placement();
    void spacers_data();
    void spacers();
    void frames_data();
    void frames();
    void labelsCentred();
    void captionWidths_data();
    void captionWidths();
    void twoLineCaption();
    void captionsFit_data();
    void captionsFit();
    void fileNameFieldHeight();
    void initialSize_data();
    void initialSize();
    void pagesAndChrome();

    void buttonsReachTheirSlots_data();
    void buttonsReachTheirSlots();
    void appendToMonitor_data();
    void appendToMonitor();
    void retranslateChangesNothing();
    void dialogsKeptBetweenOpenings_data();
    void dialogsKeptBetweenOpenings();
    void failedSaveReachesMonitor_data();
    void failedSaveReachesMonitor();
    void ignoredSettingsReachMonitor_data();
    void ignoredSettingsReachMonitor();
    void monitorKeepsTheNewestLines();
    void destructionStopsThreadFirst();
    // Last: quitting closes every window, the shared one too.
    void closingTheWindowEndsTheProgram();

private:
    // Declared before the window, so that if both are left to the destructor the window still goes
    // first and the folder after it.
    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<KOLVANE> m_window;
};

// Runs once, before any data function, so the pointers those functions read from m_window->ui
// exist. The folder is changed before the window is built, because the window looks for its config
// files relative to the current directory.
void TestWindowForm::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    m_window = std::make_unique<KOLVANE>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestWindowForm::cleanupTestCase()
{
    // The window is destroyed while the temporary folder is still current. The former folder is
    // restored afterwards, before m_dir's destructor deletes the temporary one.
    m_window.reset();
    QDir::setCurrent(m_previousDir);
}

// Runs before each data row, so a dialog left open by a failed row can't upset the next one, and
// texts compared with the whole monitor start from an empty one.
void TestWindowForm::init()
{
    // The list's type is spelled out because the five dialogs have different classes and no common
    // type would be deduced from their addresses.
    for (QDialog *dialog : std::initializer_list<QDialog *>{
                 &m_window->rs232Dialog, &m_window->parametresDialog, &m_window->maDialog,
                 &m_window->tspDialog, &m_window->topDialog})
        dialog->hide();
    m_window->ui.textEdit_2_1->clear();
}

void TestWindowForm::cleanup()
{
    // "config" may be a plain file, left by failedSaveReachesMonitor(), or a folder with contents.
    // The first call removes the one and the second the other; the call that doesn't apply changes
    // nothing.
    QFile::remove("config");
    QDir("config").removeRecursively();
}

void TestWindowForm::widgets_data()
{
    // clang-format off
    QTest::addColumn<QObject *>("member");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<int>("pointSize"); // 0: not set anywhere on the chain
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("text");

    const Ui_KOLVANE &ui = m_window->ui;
    // The row's tag is the object's name, which widgets() then uses for its search. A null member
    // still gets a row, tagged "(null)", so it shows up as a failed check instead of a crash while
    // the table is built.
    const auto row = [](const QObject *member, const char *className, const char *parentName,
                        int pointSize, bool bold, const QString &text = QString()) {
        QTest::newRow(qPrintable(member ? member->objectName() : QString("(null)")))
                << const_cast<QObject *>(member) << QString(className) << QString(parentName)
                << pointSize << bold << text;
    };
    // QTabWidget keeps its pages in an inner stacked widget of this name, so that is the parent a
    // page reports, not tabWidget.
    const char *pages = "qt_tabwidget_stackedwidget";

    // The form is the window's, below the alarm banner, in a scroll area
    // that lets the banner take room without growing the window.
    row(ui.centralwidget, "QWidget", "qt_scrollarea_viewport", 0, false);
    // Size and weight are those in effect, inherited ones included: the 11-point bold set here
    // comes back in the pages and frames below, until a label or field overrides it.
    row(ui.tabWidget, "QTabWidget", "centralwidget", 11, true);
    row(ui.tab, "QWidget", pages, 11, true);
    row(ui.frame_2_8, "QFrame", "tab", 11, true);
    row(ui.label_16, "QLabel", "frame_2_8", 12, false, "Date et heure courante");
    row(ui.lineEdit_1_7, "QLineEdit", "frame_2_8", 12, false);
    row(ui.label_18, "QLabel", "frame_2_8", 12, false, "Nom du fichier\nd'enregistrement");
    row(ui.textEdit_1_1, "QTextEdit", "frame_2_8", 12, false);
    row(ui.label_17, "QLabel", "frame_2_8", 12, false, "Nombre de cycles de mesures");
    row(ui.lineEdit_1_8, "QLineEdit", "frame_2_8", 12, false);
    row(ui.label_15, "QLabel", "frame_2_8", 12, false, "Heure de départ");
    row(ui.lineEdit_1_6, "QLineEdit", "frame_2_8", 12, false);
    row(ui.label_13, "QLabel", "frame_2_8", 12, false, "Date de départ");
    row(ui.lineEdit_1_5, "QLineEdit", "frame_2_8", 12, false);
    row(ui.line_4, "QFrame", "tab", 11, true);
    row(ui.frame_1_3, "QFrame", "tab", 11, true);
    row(ui.frame_2_6, "QFrame", "frame_1_3", 11, true);
    row(ui.lineEdit_1_4, "QLineEdit", "frame_2_6", 14, true);
    row(ui.label_9, "QLabel", "frame_2_6", 14, false, "Mode de fonctionnement");
    row(ui.pushButton_3, "QPushButton", "frame_2_6", 11, true, "Changer de mode de fonctionnement");
    row(ui.frame_2_5, "QFrame", "frame_1_3", 11, true);
    row(ui.label_8, "QLabel", "frame_2_5", 14, false, "Consigne de travail");
    row(ui.lineEdit_1_3, "QLineEdit", "frame_2_5", 14, true);
    row(ui.pushButton, "QPushButton", "frame_2_5", 11, true, "Modifier la consigne");
    row(ui.frame_2_4, "QFrame", "frame_1_3", 11, true);
    row(ui.lineEdit_1_2, "QLineEdit", "frame_2_4", 14, true);
    row(ui.label_6, "QLabel", "frame_2_4", 14, false, "Puissance de sortie");
    row(ui.pushButton_2, "QPushButton", "frame_2_4", 11, true, "Modifier la puissance de sortie");
    row(ui.frame_2_1, "QFrame", "frame_1_3", 11, true);
    row(ui.lineEdit_1_1, "QLineEdit", "frame_2_1", 14, true);
    row(ui.label_4, "QLabel", "frame_2_1", 14, false, "Température");
    row(ui.frame_1_1, "QFrame", "tab", 11, true);
    row(ui.label, "QLabel", "frame_1_1", 16, false, "Connexion et mesures sur le 2704");
    row(ui.pushButton_1_3, "QPushButton", "frame_1_1", 14, false, "Démarrage");
    row(ui.frame_1_2, "QFrame", "tab", 11, true);
    row(ui.pushButton_1_1, "QPushButton", "frame_1_2", 12, true, "Connexion RS232");
    row(ui.pushButton_1_2, "QPushButton", "frame_1_2", 12, true, "Paramètres mesure");
    row(ui.label_2, "QLabel", "frame_1_2", 12, true, "Configuration de tous les paramètres");
    row(ui.tab_8, "QWidget", pages, 11, true);
    row(ui.textEdit_2_1, "QTextEdit", "tab_8", 11, true);
    // clang-format on
}

// The tag names the widget and the row describes it; fonts are compared as they take effect, after
// inheritance.
void TestWindowForm::widgets()
{
    QFETCH(QObject *, member);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    QFETCH(QString, text);

    QVERIFY(member);
    auto widget = qobject_cast<QWidget *>(member);
    // The search by name must return the very object the ui member points to. A second widget of
    // that name found first, or a member whose name was changed, fails here.
    QCOMPARE(m_window->findChild<QWidget *>(QTest::currentDataTag()), widget);
    QCOMPARE(widget->metaObject()->className(), className);
    QCOMPARE(widget->parent()->objectName(), parentName);
    QCOMPARE(textOf(widget), text);

    const QFont font = widget->font();
    // A size of 0 in the table means that the application's font shows through. It is looked up at
    // run time because it depends on the platform.
    QCOMPARE(font.pointSize(), pointSize ? pointSize : QApplication::font().pointSize());
    QCOMPARE(font.bold(), bold);
    QCOMPARE(font.family(), QApplication::font().family());
    QVERIFY(!font.strikeOut());
    QVERIFY(!font.underline());
    QVERIFY(widget->isEnabled());
    QVERIFY(widget->toolTip().isEmpty());
    // The form's fields are expected to be writable, the ones that display readings and the
    // monitor included.
    if (auto edit = qobject_cast<QLineEdit *>(widget))
        QVERIFY(!edit->isReadOnly());
    if (auto edit = qobject_cast<QTextEdit *>(widget))
        QVERIFY(!edit->isReadOnly());
}

void TestWindowForm::layouts_data()
{
    // clang-format off
    QTest::addColumn<QObject *>("member");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("ownerName"); // the widget it is set on, or the layout it sits in
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("margin");

    const Ui_KOLVANE &ui = m_window->ui;
    // Works like the helper in widgets_data(): the tag is the layout's own name, and a null member
    // gives a failing row instead of a crash.
    const auto row = [](const QObject *member, const char *className, const char *ownerName,
                        int spacing, int margin) {
        QTest::newRow(qPrintable(member ? member->objectName() : QString("(null)")))
                << const_cast<QObject *>(member) << QString(className) << QString(ownerName)
                << spacing << margin;
    };
    row(ui.gridLayout, "QGridLayout", "centralwidget", 0, 0);
    row(ui.gridLayout1, "QGridLayout", "tab", 3, 3);
    row(ui.gridLayout2, "QGridLayout", "frame_2_8", 3, 3);
    // The five caption-and-field rows sit inside gridLayout2, so their owner is a layout, and
    // their margin of 0 leaves the outer one to that grid.
    row(ui.hboxLayout, "QHBoxLayout", "gridLayout2", 6, 0);
    row(ui.hboxLayout1, "QHBoxLayout", "gridLayout2", 6, 0);
    row(ui.hboxLayout2, "QHBoxLayout", "gridLayout2", 6, 0);
    row(ui.hboxLayout3, "QHBoxLayout", "gridLayout2", 6, 0);
    row(ui.hboxLayout4, "QHBoxLayout", "gridLayout2", 6, 0);
    row(ui.gridLayout3, "QGridLayout", "frame_1_3", 3, 3);
    row(ui.gridLayout4, "QGridLayout", "frame_2_6", 6, 9);
    row(ui.gridLayout5, "QGridLayout", "frame_2_5", 6, 9);
    row(ui.gridLayout6, "QGridLayout", "frame_2_4", 6, 9);
    row(ui.gridLayout7, "QGridLayout", "frame_2_1", 6, 9);
    row(ui.gridLayout8, "QGridLayout", "frame_1_1", 3, 3);
    row(ui.gridLayout9, "QGridLayout", "frame_1_2", 3, 3);
    row(ui.hboxLayout5, "QHBoxLayout", "gridLayout9", 6, 0);
    row(ui.gridLayout10, "QGridLayout", "tab_8", 3, 3);
    // clang-format on
}

void TestWindowForm::layouts()
{
    QFETCH(QObject *, member);
    QFETCH(QString, className);
    QFETCH(QString, ownerName);
    QFETCH(int, spacing);
    QFETCH(int, margin);

    auto layout = qobject_cast<QLayout *>(member);
    QVERIFY(layout);
    QCOMPARE(layout->objectName(), QString(QTest::currentDataTag()));
    QCOMPARE(layout->metaObject()->className(), className);
    // A layout set on a widget has that widget as its parent, while a nested one has the enclosing
    // layout. One comparison by name therefore serves both kinds of row.
    QCOMPARE(layout->parent()->objectName(), ownerName);
    QCOMPARE(layout->spacing(), spacing);
    // The table holds one number, so the four sides have to be equal.
    QCOMPARE(layout->contentsMargins(), QMargins(margin, margin, margin, margin));
}

void TestWindowForm::placement_data()
{
    // clang-format off
    QTest::addColumn<QObject *>("container");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QPoint>("place"); // (row, column), or (index, 0) in a box

    const Ui_KOLVANE &ui = m_window->ui;
    const auto row = [](QLayout *container, const char *item, int r, int c) {
        // The tag joins item and container, for example "label_2 in gridLayout9", which keeps
        // every tag distinct and tells which layout to look at.
        QTest::addRow("%s in %s", item, qPrintable(container->objectName()))
                << static_cast<QObject *>(container) << QString(item) << QPoint(r, c);
    };
    row(ui.gridLayout, "tabWidget", 0, 0);
    // The page's widgets take the even rows 0 to 8; the odd rows 1 to 9 belong to the spacers
    // listed in spacers_data(). A new row in the page has to be entered in both tables.
    row(ui.gridLayout1, "frame_1_2", 0, 0);
    row(ui.gridLayout1, "line_4", 2, 0);
    row(ui.gridLayout1, "frame_1_1", 4, 0);
    row(ui.gridLayout1, "frame_1_3", 6, 0);
    row(ui.gridLayout1, "frame_2_8", 8, 0);
    row(ui.gridLayout9, "label_2", 0, 0);
    row(ui.gridLayout9, "hboxLayout5", 1, 0);
    // In a box the first number is the index and the second stays 0, matching what placeOf()
    // returns.
    row(ui.hboxLayout5, "pushButton_1_1", 0, 0);
    row(ui.hboxLayout5, "pushButton_1_2", 1, 0);
    row(ui.gridLayout8, "label", 0, 0);
    row(ui.gridLayout8, "pushButton_1_3", 1, 0);
    row(ui.gridLayout3, "frame_2_1", 0, 0);
    row(ui.gridLayout3, "frame_2_5", 0, 1);
    row(ui.gridLayout3, "frame_2_4", 1, 0);
    row(ui.gridLayout3, "frame_2_6", 1, 1);
    row(ui.gridLayout7, "label_4", 0, 0);
    row(ui.gridLayout7, "lineEdit_1_1", 1, 0);
    row(ui.gridLayout5, "label_8", 0, 0);
    row(ui.gridLayout5, "lineEdit_1_3", 1, 0);
    row(ui.gridLayout5, "pushButton", 2, 0);
    row(ui.gridLayout6, "label_6", 0, 0);
    row(ui.gridLayout6, "lineEdit_1_2", 1, 0);
    row(ui.gridLayout6, "pushButton_2", 2, 0);
    row(ui.gridLayout4, "label_9", 0, 0);
    row(ui.gridLayout4, "lineEdit_1_4", 1, 0);
    row(ui.gridLayout4, "pushButton_3", 2, 0);
    row(ui.gridLayout2, "hboxLayout4", 0, 0);
    row(ui.gridLayout2, "hboxLayout3", 1, 0);
    row(ui.gridLayout2, "hboxLayout", 2, 0);
    row(ui.gridLayout2, "hboxLayout2", 3, 0);
    row(ui.gridLayout2, "hboxLayout1", 4, 0);
    row(ui.hboxLayout4, "label_13", 0, 0);
    row(ui.hboxLayout4, "lineEdit_1_5", 1, 0);
    row(ui.hboxLayout3, "label_15", 0, 0);
    row(ui.hboxLayout3, "lineEdit_1_6", 1, 0);
    row(ui.hboxLayout, "label_16", 0, 0);
    row(ui.hboxLayout, "lineEdit_1_7", 1, 0);
    row(ui.hboxLayout2, "label_17", 0, 0);
    row(ui.hboxLayout2, "lineEdit_1_8", 1, 0);
    row(ui.hboxLayout1, "label_18", 0, 0);
    row(ui.hboxLayout1, "textEdit_1_1", 1, 0);
    row(ui.gridLayout10, "textEdit_2_1", 0, 0);
    // clang-format on
}

void TestWindowForm::placement()
{
    QFETCH(QObject *, container);
    QFETCH(QString, item);
    QFETCH(QPoint, place);

    auto layout = qobject_cast<QLayout *>(container);
    QVERIFY(layout);
    QCOMPARE(placeOf(layout, item), place);
    // -1 stands for a grid and skips the checks below, as stretch by index is a matter for boxes.
    // In a box, the comparison above has already proved that x is the item's real index.
    const int index = qobject_cast<QGridLayout *>(layout) ? -1 : place.x();
    if (index >= 0) {
        auto box = qobject_cast<QBoxLayout *>(layout);
        // No stretch and no alignment of its own: the space in a row is shared out by the size
        // policies and minimum widths of the widgets alone.
        QCOMPARE(box->stretch(index), 0);
        QCOMPARE(box->itemAt(index)->alignment(), Qt::Alignment());
    }
}

void TestWindowForm::spacers_data()
{
    // clang-format off
    QTest::addColumn<QSpacerItem *>("member");
    QTest::addColumn<QObject *>("grid");
    QTest::addColumn<int>("gridRow");
    QTest::addColumn<QSize>("sizeHint");
    QTest::addColumn<int>("verticalPolicy");

    const Ui_KOLVANE &ui = m_window->ui;
    // Spacers have no object name, so a row gives the pointer and the grid cell where it must be
    // found, in place of the name that placement_data() uses.
    QTest::newRow("page row 1") << ui.spacerAboveRule << static_cast<QObject *>(ui.gridLayout1) << 1
                                << QSize(570, 16) << int(QSizePolicy::Fixed);
    QTest::newRow("page row 3") << ui.spacerBelowRule << static_cast<QObject *>(ui.gridLayout1) << 3
                                << QSize(570, 16) << int(QSizePolicy::Fixed);
    QTest::newRow("page row 5") << ui.spacerAboveValues << static_cast<QObject *>(ui.gridLayout1)
                                << 5 << QSize(20, 10) << int(QSizePolicy::Fixed);
    QTest::newRow("page row 7") << ui.spacerAboveStatus << static_cast<QObject *>(ui.gridLayout1)
                                << 7 << QSize(839, 16) << int(QSizePolicy::Fixed);
    // The page's last row is its one expanding spacer. It takes up spare height in a tall window,
    // while the four above keep their fixed heights.
    QTest::newRow("page row 9") << ui.spacerBottom << static_cast<QObject *>(ui.gridLayout1) << 9
                                << QSize(20, 40) << int(QSizePolicy::Expanding);
    // The temperature panel has no button, so a spacer fills row 2, where the other three panels
    // have theirs.
    QTest::newRow("temperature panel row 2")
            << ui.spacerBelowTemperature << static_cast<QObject *>(ui.gridLayout7) << 2
            << QSize(20, 29) << int(QSizePolicy::Expanding);
    // clang-format on
}

void TestWindowForm::spacers()
{
    QFETCH(QSpacerItem *, member);
    QFETCH(QObject *, grid);
    QFETCH(int, gridRow);
    QFETCH(QSize, sizeHint);
    QFETCH(int, verticalPolicy);

    QVERIFY(member);
    // Identity is checked, not just presence: another spacer of the same size in this cell would
    // fail. The cast turns the pointer into the type that itemAtPosition() returns.
    QCOMPARE(qobject_cast<QGridLayout *>(grid)->itemAtPosition(gridRow, 0),
             static_cast<QLayoutItem *>(member));
    QCOMPARE(member->sizeHint(), sizeHint);
    QCOMPARE(member->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(int(member->sizePolicy().verticalPolicy()), verticalPolicy);
}

void TestWindowForm::frames_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("minimumSize");
    QTest::addColumn<bool>("autoFill");
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("shadow");
    QTest::addColumn<QColor>("window"); // invalid: inherited from the page
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("disabledBase");
    QTest::addColumn<QColor>("midlight");

    // Two beiges that differ by one step in green and blue, (236, 227) against (237, 228). The
    // comparison is exact, so one can't stand in for the other.
    const QColor white(255, 255, 255);
    const QColor beige(240, 236, 227);
    const QColor startBeige(240, 237, 228);
    const int panel = QFrame::WinPanel;
    const int plain = QFrame::Plain;
    QTest::newRow("configuration") << "frame_1_2" << QSize(16, 84) << true << panel << plain
                                   << white << white << white << QColor();
    QTest::newRow("start") << "frame_1_1" << QSize(16, 82) << true << panel << plain << startBeige
                           << white << startBeige << beige;
    // The outer frame of the values sets no colours and doesn't fill its background, so all four
    // columns are invalid and the page's palette is expected.
    QTest::newRow("value frame") << "frame_1_3" << QSize(16, 196) << false << panel << plain
                                 << QColor() << QColor() << QColor() << QColor();
    // The four value panels must look alike, so they share one set of expectations and differ in
    // name alone.
    for (const char *name : { "frame_2_1", "frame_2_5", "frame_2_4", "frame_2_6" })
        QTest::newRow(name) << name << QSize(0, 0) << true << panel << plain << beige << white
                            << beige << QColor();
    QTest::newRow("status") << "frame_2_8" << QSize(16, 210) << true << panel << plain << beige
                            << white << beige << QColor();
    QTest::newRow("rule") << "line_4" << QSize(0, 0) << false << int(QFrame::HLine)
                          << int(QFrame::Sunken) << QColor() << QColor() << QColor() << QColor();
    // clang-format on
}

void TestWindowForm::frames()
{
    QFETCH(QString, name);
    QFETCH(QSize, minimumSize);
    QFETCH(bool, autoFill);
    QFETCH(int, shape);
    QFETCH(int, shadow);
    QFETCH(QColor, window);
    QFETCH(QColor, base);
    QFETCH(QColor, disabledBase);
    QFETCH(QColor, midlight);

    auto frame = m_window->findChild<QFrame *>(name);
    QVERIFY(frame);
    QCOMPARE(frame->minimumSize(), minimumSize);
    QCOMPARE(frame->autoFillBackground(), autoFill);
    QCOMPARE(int(frame->frameShape()), shape);
    QCOMPARE(int(frame->frameShadow()), shadow);
    QCOMPARE(frame->lineWidth(), 1);
    QCOMPARE(frame->midLineWidth(), 0);

    // Inherited colours are compared with the page's palette as it is now, so the table holds no
    // values that depend on the platform's style.
    const QPalette page = m_window->ui.tab->palette();
    const QPalette own = frame->palette();
    // A valid colour is the expectation itself; an invalid one is replaced by the page's colour
    // for the same group and role.
    const auto expect
            = [&](QPalette::ColorGroup group, QPalette::ColorRole role, const QColor &colour) {
                  return colour.isValid() ? colour : page.color(group, role);
              };
    // Active and inactive must agree, so that the panels don't change colour when a dialog takes
    // the focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        QCOMPARE(own.color(group, QPalette::Window), expect(group, QPalette::Window, window));
        QCOMPARE(own.color(group, QPalette::Base), expect(group, QPalette::Base, base));
        // Unlike the other roles, an invalid midlight is not compared with the page at all; the
        // start frame is the one row that gives a colour.
        if (midlight.isValid())
            QCOMPARE(own.color(group, QPalette::Midlight), midlight);
    }
    // The disabled group is checked apart because its base may differ: the status frame has white
    // fields when enabled and beige ones when disabled.
    QCOMPARE(own.color(QPalette::Disabled, QPalette::Base),
             expect(QPalette::Disabled, QPalette::Base, disabledBase));
    QCOMPARE(own.color(QPalette::Disabled, QPalette::Window),
             expect(QPalette::Disabled, QPalette::Window, window));
    // Equal colours could still be a copy set on the frame. An empty mask shows that the frame
    // sets no role itself and so will follow the page if its palette changes.
    if (!window.isValid())
        QCOMPARE(own.resolveMask(), QPalette::ResolveMask(0));
}

void TestWindowForm::labelsCentred()
{
    // The form's two pages; the status bar and later tabs are not the form.
    const auto labels = m_window->ui.tab->findChildren<QLabel *>()
            + m_window->ui.tab_8->findChildren<QLabel *>();
    // Without this, a search that found no labels would let the loop below pass without checking
    // one.
    QVERIFY(!labels.isEmpty());
    for (const QLabel *label : labels)
        QVERIFY2(label->alignment() == Qt::AlignCenter, qPrintable(label->objectName()));
}

void TestWindowForm::captionWidths_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    for (const char *name : { "label_13", "label_15", "label_16", "label_17", "label_18" })
        QTest::newRow(name) << name;
    // clang-format on
}

void TestWindowForm::captionWidths()
{
    QFETCH(QString, name);

    auto label = m_window->findChild<QLabel *>(name);
    QVERIFY(label);
    // The minimum of 0 in height leaves the vertical size to the text, so the two-line caption can
    // be taller than its neighbours. The width is then checked as laid out, too.
    QCOMPARE(label->minimumSize(), QSize(300, 0));
    QVERIFY(label->width() >= 300);
}

void TestWindowForm::twoLineCaption()
{
    // Measured in the label's own font, so the limit follows the platform: with a line spacing of
    // 18, the two-line caption needs at least 36. The one-line label_17 must stay below that,
    // which shows that the limit really tells one line from two.
    const int lineSpacing = QFontMetrics(m_window->ui.label_18->font()).lineSpacing();
    QVERIFY(m_window->ui.label_18->sizeHint().height() >= 2 * lineSpacing);
    QVERIFY(m_window->ui.label_17->sizeHint().height() < 2 * lineSpacing);
}

void TestWindowForm::captionsFit_data()
{
    // clang-format off
    QTest::addColumn<int>("page");

    // The numbers are tab indexes and have to match the order of the form's two pages.
    QTest::newRow("Connexion et config") << 0;
    QTest::newRow("Moniteur") << 1;
    // clang-format on
}

void TestWindowForm::captionsFit()
{
    QFETCH(int, page);

    QTabWidget *tabs = m_window->ui.tabWidget;
    // Widgets on a page that isn't current are not visible and would be skipped below. Processing
    // events lets the newly shown page get its layout before anything is measured.
    tabs->setCurrentIndex(page);
    QCoreApplication::processEvents();
    // The 150 % run is only one if the factor took effect.
    QCOMPARE(m_window->devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble());

    // Puts both sizes in the failure message, for example "label_9 needs 210x24, has 200x24", so a
    // caption that is cut off can be traced without running the test again.
    const auto describe = [](const QString &name, const TextRoom &room) {
        return QString("%1 needs %2x%3, has %4x%5")
                .arg(name)
                .arg(room.needed.width())
                .arg(room.needed.height())
                .arg(room.available.width())
                .arg(room.available.height());
    };
    const TextRoom tab = tabTextRoom(tabs->tabBar(), page);
    QVERIFY2(tab.fits(), qPrintable(describe(tabs->tabText(page), tab)));

    // Counts what was really measured; otherwise a textRoom() that found no captions would let the
    // test pass without checking any.
    int measured = 0;
    const auto widgets = tabs->widget(page)->findChildren<QWidget *>();
    for (const QWidget *widget : widgets) {
        const TextRoom room = textRoom(widget);
        // Hidden widgets have no settled size, and an empty need means there is no caption to fit,
        // as in a frame or a text field.
        if (!widget->isVisible() || room.needed.isEmpty())
            continue;
        ++measured;
        QVERIFY2(room.fits(), qPrintable(describe(widget->objectName(), room)));
    }
    // The first page is brought back before the last comparison, since a failing check leaves the
    // function at once.
    tabs->setCurrentIndex(0);
    // The first page's 11 captions and 6 buttons; the monitor has none.
    QCOMPARE(measured, page == 0 ? 17 : 0);
}

void TestWindowForm::fileNameFieldHeight()
{
    QTextEdit *field = m_window->ui.textEdit_1_1;
    QCOMPARE(field->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(field->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    // 16777215 is the value Qt uses for no limit, so the width is free and the height stops at 52,
    // despite the expanding policy in both directions.
    QCOMPARE(field->maximumSize(), QSize(16777215, 52));

    const QSize before = m_window->size();
    // Far larger than the initial size, so the field has every chance to grow: the height must
    // stay capped while the width takes what the caption leaves.
    m_window->resize(1200, 1600);
    // Activated from the outside in, because each grid hands the one inside it its new space. This
    // applies the geometry at once, without waiting for layout events.
    m_window->ui.gridLayout->activate();
    m_window->ui.gridLayout1->activate();
    m_window->ui.gridLayout2->activate();
    const int height = field->height();
    const int width = field->width();
    // The old size is restored before the checks, so a failure here doesn't leave the shared
    // window enlarged for the tests that follow.
    m_window->resize(before);
    QVERIFY(height <= 52);
    QVERIFY(width > 600);
}

void TestWindowForm::initialSize_data()
{
    // clang-format off
    QTest::addColumn<int>("dockSize"); // 0: none; otherwise a dock big enough to raise the hint

    QTest::newRow("design size") << 0;
    QTest::newRow("raised to the hint") << 1200;
    // clang-format on
}

void TestWindowForm::initialSize()
{
    QFETCH(int, dockSize);

    QMainWindow window;
    // The dock's fixed spacer pushes the window's minimum above the design size. The dock belongs
    // to the window, the content to the dock and the spacer to its layout, so nothing is deleted
    // by hand.
    if (dockSize) {
        auto content = new QWidget;
        auto layout = new QVBoxLayout(content);
        layout->addItem(
                new QSpacerItem(dockSize, dockSize, QSizePolicy::Fixed, QSizePolicy::Fixed));
        auto dock = new QDockWidget(&window);
        dock->setWidget(content);
        window.addDockWidget(Qt::LeftDockWidgetArea, dock);
    }
    Ui_KOLVANE ui;
    ui.setupUi(&window);
    const QSize hint = window.minimumSizeHint();
    // Makes sure the dock did raise the hint in both directions; if it did not, the row would
    // merely repeat the design size case.
    if (dockSize)
        QVERIFY(hint.height() > 792 && hint.width() > 849);
    // expandedTo() takes the larger of each dimension: a hint of 600 by 700 leaves 849 by 792, and
    // one of 1220 by 1240 replaces both numbers.
    QCOMPARE(window.size(), QSize(849, 792).expandedTo(hint));

    // The form alone was tried on a plain main window above; here the complete window is built,
    // with its banner and added pages.
    KOLVANE kolvane;
    QCOMPARE(kolvane.size(), QSize(849, 792).expandedTo(kolvane.minimumSizeHint()));
    // The pages added after the form's two do not widen it.
    QCOMPARE(kolvane.size(), QSize(849, 792));
}

void TestWindowForm::pagesAndChrome()
{
    // A window of its own, because the checks are about the state just after construction and
    // other tests switch the shared one's tabs.
    KOLVANE window;
    QCOMPARE(window.objectName(), QString("KOLVANE"));
    QCOMPARE(window.windowTitle(), QString("Eurotherm 2704"));
    // The form's centralwidget is not the main window's central widget: the banner area takes that
    // role and holds the form somewhere below it, hence a test for an ancestor, not for a direct
    // parent.
    QCOMPARE(window.centralWidget(), window.alarmView->bannerArea());
    QCOMPARE(window.ui.centralwidget->window(), &window);
    QVERIFY(window.alarmView->bannerArea()->isAncestorOf(window.ui.centralwidget));
    QTabWidget *tabs = window.ui.tabWidget;
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->widget(0), window.ui.tab);
    QCOMPARE(tabs->tabText(0), QString("Connexion et config"));
    QCOMPARE(tabs->widget(1), window.ui.tab_8);
    QCOMPARE(tabs->tabText(1), QString("Moniteur"));
    QCOMPARE(tabs->widget(2), window.trendTab);
    QCOMPARE(tabs->tabText(2), QString("Courbes"));
    // The programme page wraps programTab in other widgets, so it is found by ancestry, whereas
    // the trend page is trendTab itself.
    QVERIFY(tabs->widget(3)->isAncestorOf(window.programTab));
    QCOMPARE(tabs->tabText(3), QString("Programme"));
    QCOMPARE(tabs->currentIndex(), 0);
    // Asked in a way that creates nothing: menuBar() and statusBar() would each make a missing bar
    // on first use. For the same reason statusBar() is called further down once findChild() has
    // found one.
    QVERIFY(!window.menuWidget());
    // The link's health sits below the form, in the status bar.
    QVERIFY(window.findChild<QStatusBar *>());
    QVERIFY(window.statusBar()->findChild<QLabel *>()->text().startsWith("Non connecté"));
    QVERIFY(!window.findChild<QToolBar *>());
    QVERIFY(window.windowIcon().isNull());
}

void TestWindowForm::buttonsReachTheirSlots_data()
{
    // clang-format off
    QTest::addColumn<QString>("button");
    QTest::addColumn<QWidget *>("dialog"); // null: the start

    QTest::newRow("Connexion RS232")
            << "pushButton_1_1" << static_cast<QWidget *>(&m_window->rs232Dialog);
    QTest::newRow("Paramètres mesure")
            << "pushButton_1_2" << static_cast<QWidget *>(&m_window->parametresDialog);
    // The start opens no dialog. Its null pointer matches none of the dialogs in the loop, so the
    // same test then expects all of them to stay hidden.
    QTest::newRow("Démarrage") << "pushButton_1_3" << static_cast<QWidget *>(nullptr);
    QTest::newRow("Modifier la consigne")
            << "pushButton" << static_cast<QWidget *>(&m_window->tspDialog);
    QTest::newRow("Modifier la puissance")
            << "pushButton_2" << static_cast<QWidget *>(&m_window->topDialog);
    QTest::newRow("Changer de mode")
            << "pushButton_3" << static_cast<QWidget *>(&m_window->maDialog);
    // clang-format on
}

void TestWindowForm::buttonsReachTheirSlots()
{
    QFETCH(QString, button);
    QFETCH(QWidget *, dialog);

    const QString previousPort = m_window->rs232Dialog.ui.lineEdit->text();
    // A port that doesn't exist makes the start button's row end in a connection error without
    // touching a real device. The dialog rows carry it along without using it.
    m_window->rs232Dialog.ui.lineEdit->setText("/nonexistent/ttyS9");
    auto pushButton = m_window->findChild<QPushButton *>(button);
    QVERIFY(pushButton);
    QTest::mouseClick(pushButton, Qt::LeftButton);
    // Put back before the first check on the dialogs, because a failing check would leave the
    // function with the false name still in the shared window.
    m_window->rs232Dialog.ui.lineEdit->setText(previousPort);

    const QList<QDialog *> dialogs{&m_window->rs232Dialog, &m_window->parametresDialog,
                                   &m_window->maDialog, &m_window->tspDialog, &m_window->topDialog};
    for (QDialog *each : dialogs) {
        // init() has hidden all five, so a visible dialog was opened by this click. Any dialog
        // other than the expected one fails the row as well, which catches a button wired to the
        // wrong slot.
        QCOMPARE(each->isVisible(), each == dialog);
        QVERIFY(!each->isModal());
    }
    // A failed start is reported later, through the event loop, so its line is waited for. Opening
    // a dialog must write nothing, and init() has emptied the monitor beforehand.
    if (!dialog)
        QTRY_VERIFY(m_window->ui.textEdit_2_1->toPlainText().contains("==> Erreur de connexion"));
    else
        QVERIFY(m_window->ui.textEdit_2_1->toPlainText().isEmpty());
}

void TestWindowForm::appendToMonitor_data()
{
    // clang-format off
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("cursorAtStart");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("monitor");

    // Even an empty text produces a line, so the newline comes from appendToMonitor() and not from
    // the caller.
    QTest::newRow("empty text") << "" << false << QStringList{ "" } << "\n";
    QTest::newRow("one line") << "" << false << QStringList{ "abc" } << "abc\n";
    QTest::newRow("two lines") << "" << false << QStringList{ "a", "b" } << "a\nb\n";
    QTest::newRow("Latin-1 kept") << "" << false << QStringList{ "Température 25 °C" }
                                  << "Température 25 °C\n";
    // The euro sign is U+20AC, past Latin-1's last character U+00FF, and becomes a question mark;
    // the degree sign and accents in the row above lie within it.
    QTest::newRow("beyond Latin-1") << "" << false << QStringList{ "5 €" } << "5 ?\n";
    // The text stops at the zero character and its newline is lost too: "ab" is written without
    // one, so the next line "x" joins it and gives "abx".
    QTest::newRow("zero character ends it")
            << "" << false << QStringList{ QString("ab") + QChar(0) + "cd", "x" } << "abx\n";
    // New text goes in at the cursor, not at the end: with the cursor before "old", the new line
    // comes first.
    QTest::newRow("at the operator's cursor") << "old\n"
                                              << true << QStringList{ "new" } << "new\nold\n";
    // clang-format on
}

void TestWindowForm::appendToMonitor()
{
    QFETCH(QString, before);
    QFETCH(bool, cursorAtStart);
    QFETCH(QStringList, lines);
    QFETCH(QString, monitor);

    QTextEdit *edit = m_window->ui.textEdit_2_1;
    edit->setPlainText(before);
    // setPlainText() leaves the cursor at the start, so the end has to be asked for explicitly in
    // the other rows.
    edit->moveCursor(cursorAtStart ? QTextCursor::Start : QTextCursor::End);
    for (const QString &line : lines)
        m_window->appendToMonitor(line);
    QCOMPARE(edit->toPlainText(), monitor);
}

void TestWindowForm::retranslateChangesNothing()
{
    // A reading and a tab that differ from the form's defaults: had both been left as built, a
    // translation that reset them would go unnoticed.
    m_window->ui.lineEdit_1_1->setText("25.3");
    m_window->ui.tabWidget->setCurrentIndex(1);
    const FormSnapshot before = snapshotOf(*m_window);

    m_window->ui.retranslateUi(m_window.get());
    const FormSnapshot after = snapshotOf(*m_window);

    // The shared window is restored before the comparisons, so that a failing one doesn't pass the
    // reading and the second tab on to later tests.
    m_window->ui.tabWidget->setCurrentIndex(0);
    m_window->ui.lineEdit_1_1->clear();
    // Comparing member by member makes the failure say which part changed, where a single
    // comparison of the two snapshots would not.
    QCOMPARE(after.title, before.title);
    QCOMPARE(after.tabTexts, before.tabTexts);
    QCOMPARE(after.currentIndex, before.currentIndex);
    QCOMPARE(after.texts, before.texts);
    QCOMPARE(after.objectCount, before.objectCount);
    QCOMPARE(after.size, before.size);
}

void TestWindowForm::dialogsKeptBetweenOpenings_data()
{
    // clang-format off
    QTest::addColumn<QString>("button");
    QTest::addColumn<QWidget *>("dialog");
    QTest::addColumn<QString>("field");
    // Naming the property lets one test body handle line edits, a combo box and spin boxes alike.
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("RS232") << "pushButton_1_1" << static_cast<QWidget *>(&m_window->rs232Dialog)
                           << "lineEdit" << QByteArray("text") << QVariant("COM7");
    QTest::newRow("PARAMETRES") << "pushButton_1_2"
                                << static_cast<QWidget *>(&m_window->parametresDialog) << "lineEdit"
                                << QByteArray("text") << QVariant("15");
    QTest::newRow("MA") << "pushButton_3" << static_cast<QWidget *>(&m_window->maDialog)
                        << "comboBox" << QByteArray("currentIndex") << QVariant(1);
    // The values must be ones the field accepts, or they would be clamped and the comparison would
    // fail: 123.5 is within the setpoint's 0 to 500, and 55.25 within the power's 0 to 100.
    QTest::newRow("TSP") << "pushButton" << static_cast<QWidget *>(&m_window->tspDialog)
                         << "doubleSpinBox" << QByteArray("value") << QVariant(123.5);
    QTest::newRow("TOP") << "pushButton_2" << static_cast<QWidget *>(&m_window->topDialog)
                         << "doubleSpinBox" << QByteArray("value") << QVariant(55.25);
    // clang-format on
}

// This window has never read a controller, so the setpoint and power dialogs have no current
// target to open on and must show what was entered before.
void TestWindowForm::dialogsKeptBetweenOpenings()
{
    QFETCH(QString, button);
    QFETCH(QWidget *, dialog);
    QFETCH(QString, field);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    auto pushButton = m_window->findChild<QPushButton *>(button);
    auto widget = dialog->findChild<QWidget *>(field);
    QVERIFY(pushButton && widget);
    const QVariant original = widget->property(property);
    // Counted before the first opening, so a button that built a new dialog each time would raise
    // the number.
    const qsizetype topLevels = QApplication::topLevelWidgets().size();

    QTest::mouseClick(pushButton, Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    widget->setProperty(property, value);
    dialog->close();
    QVERIFY(!dialog->isVisible());

    QTest::mouseClick(pushButton, Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    // The field is searched for again, not reused, so a dialog that rebuilt its contents on
    // opening would show its new field's value. The result is kept in a variable so that the
    // original can go back before anything is compared.
    const QVariant kept = dialog->findChild<QWidget *>(field)->property(property);
    widget->setProperty(property, original);
    QCOMPARE(kept, value);
    QCOMPARE(QApplication::topLevelWidgets().size(), topLevels);
}

void TestWindowForm::failedSaveReachesMonitor_data()
{
    // clang-format off
    QTest::addColumn<QString>("button");
    QTest::addColumn<QWidget *>("dialog");
    QTest::addColumn<QString>("saveButton");
    QTest::addColumn<QString>("message");

    QTest::newRow("RS232") << "pushButton_1_1" << static_cast<QWidget *>(&m_window->rs232Dialog)
                           << "pushButton_rs232"
                           << "==> Erreur d'écriture du fichier config/config_rs232.ini";
    // The main form has a "pushButton" as well. The test looks for the opening button from the
    // window and for the save button from the dialog, which keeps the two apart.
    QTest::newRow("PARAMETRES") << "pushButton_1_2"
                                << static_cast<QWidget *>(&m_window->parametresDialog)
                                << "pushButton"
                                << "==> Erreur d'écriture du fichier config/config_parametres.ini";
    // clang-format on
}

void TestWindowForm::failedSaveReachesMonitor()
{
    QFETCH(QString, button);
    QFETCH(QWidget *, dialog);
    QFETCH(QString, saveButton);
    QFETCH(QString, message);

    // A plain file named "config" stands where the folder is needed, so no settings file can be
    // created under it. This fails on any platform and for any user, and cleanup() removes the
    // file.
    QFile blocker("config");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QTest::mouseClick(m_window->findChild<QPushButton *>(button), Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QTest::mouseClick(dialog->findChild<QPushButton *>(saveButton), Qt::LeftButton);
    // The dialog closes although the save failed, so the monitor's line is what tells the
    // operator.
    QVERIFY(!dialog->isVisible());
    // The whole text is compared, so the error must appear exactly once and with nothing beside
    // it.
    QCOMPARE(m_window->ui.textEdit_2_1->toPlainText(), message + "\n");
}

void TestWindowForm::ignoredSettingsReachMonitor_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");

    // These are the paths as the message shows them, relative to the current folder, and they
    // serve both to set the trap and to build the expected text.
    QTest::newRow("RS232") << "config/config_rs232.ini";
    QTest::newRow("PARAMETRES") << "config/config_parametres.ini";
    // clang-format on
}

void TestWindowForm::ignoredSettingsReachMonitor()
{
    QFETCH(QString, path);

    // mkpath() creates a folder at every step, the last included, so a directory now bears the
    // settings file's own name and can't be read as one.
    QVERIFY(QDir().mkpath(path));
    // The settings are read while a window is constructed, so the shared one, built long before,
    // would not notice the folder.
    KOLVANE window;
    QCoreApplication::processEvents();
    QCOMPARE(window.ui.textEdit_2_1->toPlainText(),
             "==> Fichier " + path + " ignoré : ce n'est pas un fichier ordinaire\n");
}

// The main window closed while dialogs stay open: the program ends, rather
// than go on logging and holding the port behind a dialog.
void TestWindowForm::closingTheWindowEndsTheProgram()
{
    // A local window, because the test ends by closing it and still has to read its monitor
    // afterwards.
    KOLVANE window;
    // Shown while the main window is not the active one, a dialog is a
    // window of its own, not one that goes with the main window.
    window.tspDialog.show();
    window.show();
    window.rs232Dialog.show();
    bool timedOut = false;
    // The delay of 0 puts the close inside exec(); a quit requested before the event loop runs
    // would have no effect on it.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    // A watchdog: if closing the window doesn't end the loop, it does so after five seconds with
    // code 1, and the test fails instead of hanging. Both timers are bound to the window and stop
    // with it.
    QTimer::singleShot(5000, &window, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!timedOut);
    // The link's summary is written on the way out even if no link was ever opened, hence the
    // count of 0 replies.
    QVERIFY(window.ui.textEdit_2_1->toPlainText().contains("Bilan de la liaison : réponses 0 · "));
}

void TestWindowForm::monitorKeepsTheNewestLines()
{
    KOLVANE window;
    // Goes 50 lines past the limit, so the oldest have to be dropped. Each line holds its own
    // number, which tells afterwards which ones were kept.
    for (int i = 0; i < KOLVANE::monitorLineLimit + 50; ++i)
        window.appendToMonitor(QString::number(i));
    const QStringList lines = window.ui.textEdit_2_1->toPlainText().split('\n');
    // The text ends with a newline, so split() yields an empty last part: that is the one extra
    // entry allowed here, and the newest line is the last but one. With a limit of 1000, the lines
    // run from 0 to 1049 and 1049 must stand there.
    QVERIFY(lines.size() <= KOLVANE::monitorLineLimit + 1);
    QCOMPARE(lines.value(lines.size() - 2), QString::number(KOLVANE::monitorLineLimit + 49));
}

void TestWindowForm::destructionStopsThreadFirst()
{
    auto window = std::make_unique<KOLVANE>();
    // The thread runs from construction on, before any measuring, so the destructor has a thread
    // to stop in every case.
    QVERIFY(window->renderThread.isRunning());
    // The owner is held as a pointer to a base class of the session, so the session's address is
    // converted to that type before the two are compared.
    QCOMPARE(window->renderThread.owner, static_cast<MeasurementPacing *>(&window->session));
    // A precondition for the timing check below: with a short delay, a destructor that waited it
    // out would still look quick.
    QCOMPARE(window->parametresDialog.measurementDelay(), 60);
    QVERIFY(!linkPort(*window));

    PtyPeer peer;
    QVERIFY(openLink(*window, peer.devicePath()));
    // A QPointer turns null when its object is deleted, so it can show after the window is gone
    // that the port went with it.
    QPointer<QSerialPort> port = linkPort(*window);
    // Measuring: the thread now sleeps a full minute before its first tick.
    window->renderThread.runState.storeRelease(1);
    // Gives the thread time to see the new state and begin its sleep; destroying the window sooner
    // might catch it before the case under test arises.
    QTest::qWait(50);

    QElapsedTimer timer;
    timer.start();
    // Destroyed by hand inside the timed stretch, and while the peer still holds its end of the
    // line, since peer is a local of this function.
    window.reset();
    // Ten seconds leave room for a slow machine, yet stay far below the 60-second delay that a
    // destructor waiting for the thread's sleep would take.
    QVERIFY2(timer.elapsed() < 10000, "the destructor waited out the measurement delay");
    QVERIFY(port.isNull());
}

QTEST_MAIN(TestWindowForm)
#include "tst_window_form.moc"
