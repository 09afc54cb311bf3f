/*
 * Builds the main window's form: a tab widget with a connection and measurement page and a monitor
 * page. The helpers at the top make the fonts, palettes, frames and labels that setupUi combines.
 * setupUi creates the widgets and places them in nested grids, then sets the texts through
 * retranslateUi, sizes the window to fit them, and last connects the window's slots by object
 * name. That order matters: the texts need the widgets, the size needs the texts, and the
 * connection needs both pages already inside the window.
 */
#include "app/kolvaneform.h"

#include "dialogs/formbuild.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPalette>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

namespace {

// A size with the weight pinned to normal against the tab widget's bold.
QFont normalWeightFont(int pointSize)
{
    QFont font;
    font.setPointSize(pointSize);
    // Normal is the default, but setting it marks the weight as chosen. A widget takes from its
    // parent the font attributes left unset, so without this the tab widget's bold would come
    // through.
    font.setBold(false);
    font.setWeight(QFont::Normal);
    return font;
}

// Set on the tab widget, this reaches the tab titles and also the widgets inside the pages, for
// whatever their own font leaves unset.
QFont tabFont()
{
    QFont font;
    font.setPointSize(11);
    font.setBold(true);
    font.setWeight(QFont::Bold);
    font.setStrikeOut(false);
    font.setKerning(false);
    return font;
}

QFont titleFont()
{
    QFont font;
    font.setPointSize(16);
    font.setBold(false);
    font.setWeight(QFont::Normal);
    font.setUnderline(false);
    return font;
}

// One colour of a palette, addressed by widget state (group) and by use (role).
struct PaletteEntry
{
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    QColor colour;
};

// Roles missing from the list stay unset and so are inherited by the widget. If a group and role
// appear twice, the later entry wins.
QPalette paletteOf(std::initializer_list<PaletteEntry> entries)
{
    QPalette palette;
    for (const PaletteEntry &entry : entries)
        palette.setBrush(entry.group, entry.role, QBrush(entry.colour, Qt::SolidPattern));
    return palette;
}

const QColor white(255, 255, 255, 255);
const QColor beige(240, 236, 227, 255);
// One step lighter than beige in green and blue (237 and 228 against 236 and 227), so the two are
// not interchangeable.
const QColor startBeige(240, 237, 228, 255);

// Child widgets inherit the palette, so Window paints the panel and Base the fields inside it.
// When disabled, Base turns beige too and the fields blend into the panel.
QPalette panelPalette()
{
    return paletteOf({
            {QPalette::Active, QPalette::Base, white},
            {QPalette::Active, QPalette::Window, beige},
            {QPalette::Inactive, QPalette::Base, white},
            {QPalette::Inactive, QPalette::Window, beige},
            {QPalette::Disabled, QPalette::Base, beige},
            {QPalette::Disabled, QPalette::Window, beige},
    });
}

// Follows the scheme of panelPalette with startBeige as the ground, and sets Midlight as well.
QPalette startPalette()
{
    return paletteOf({
            {QPalette::Active, QPalette::Midlight, beige},
            {QPalette::Active, QPalette::Base, white},
            {QPalette::Active, QPalette::Window, startBeige},
            {QPalette::Inactive, QPalette::Midlight, beige},
            {QPalette::Inactive, QPalette::Base, white},
            {QPalette::Inactive, QPalette::Window, startBeige},
            {QPalette::Disabled, QPalette::Midlight, beige},
            {QPalette::Disabled, QPalette::Base, startBeige},
            {QPalette::Disabled, QPalette::Window, startBeige},
    });
}

// White in all three groups, so disabling the panel does not change its ground.
QPalette whitePalette()
{
    return paletteOf({
            {QPalette::Active, QPalette::Base, white},
            {QPalette::Active, QPalette::Window, white},
            {QPalette::Inactive, QPalette::Base, white},
            {QPalette::Inactive, QPalette::Window, white},
            {QPalette::Disabled, QPalette::Base, white},
            {QPalette::Disabled, QPalette::Window, white},
    });
}

// The calls fill this by position, so reordering the fields would change their meaning; the two
// flags are adjacent and of the same type, and a swap would still compile.
struct FrameLook
{
    QSize minimumSize; // invalid: left to the toolkit
    QPalette palette;
    // Window colour is painted only when this is true; a palette given without it still reaches
    // the children.
    bool autoFill;
    bool midLineWidthZero;
};

QFrame *makeFrame(QWidget *parent, const char *name, const FrameLook &look)
{
    auto frame = formbuild::newChild<QFrame>(parent, name);
    // A default QSize is -1 by -1 and counts as invalid, which is how the four value panels ask
    // for no minimum.
    if (look.minimumSize.isValid())
        frame->setMinimumSize(look.minimumSize);
    frame->setPalette(look.palette);
    frame->setAutoFillBackground(look.autoFill);
    frame->setFrameShape(QFrame::WinPanel);
    frame->setFrameShadow(QFrame::Plain);
    frame->setLineWidth(1);
    if (look.midLineWidthZero)
        frame->setMidLineWidth(0);
    return frame;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QFont &font)
{
    auto label = formbuild::newChild<QLabel>(parent, name, font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *makeStatusCaption(QWidget *parent, const char *name)
{
    auto label = formbuild::newChild<QLabel>(parent, name);
    // Each status line is a horizontal box of its own, with no column shared between them. The
    // common minimum width is what lines up the fields, as long as no caption needs more than 300
    // pixels.
    label->setMinimumSize(QSize(300, 0));
    label->setFont(normalWeightFont(12));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QString translated(const char *text)
{
    // The lookup goes by the context "KOLVANE" and the exact source text, and gives the source
    // text back when no translation is found. Rewording a string therefore loses its translation
    // until the catalogue follows.
    return QCoreApplication::translate("KOLVANE", text, nullptr);
}

} // namespace

void Ui_KOLVANE::setupUi(QMainWindow *window)
{
    using namespace formbuild;
    window->setObjectName("KOLVANE");

    centralwidget = newChild<QWidget>(window, "centralwidget");
    gridLayout = grid(centralwidget, "gridLayout", 0, 0);

    tabWidget = newChild<QTabWidget>(centralwidget, "tabWidget");
    // Set on the tab widget rather than on the window, so the status bar and the dialogs do not
    // take it.
    tabWidget->setFont(tabFont());

    // Created without a parent; addTab below puts it into the tab widget, which then owns it.
    tab = newChild<QWidget>(nullptr, "tab");
    // The page is one column, and the row numbers, not the order of the code, decide what stands
    // where: 0 configuration, 2 rule, 4 start, 6 values, 8 status, 9 the stretch at the bottom,
    // with gaps in rows 1, 3, 5 and 7. Creation order still matters for the keyboard: by default
    // the Tab key follows it.
    gridLayout1 = grid(tab, "gridLayout1", 3, 3);

    // Acquisition status panel, page row 8.
    frame_2_8 = makeFrame(tab, "frame_2_8", {QSize(16, 210), panelPalette(), true, false});
    gridLayout2 = grid(frame_2_8, "gridLayout2", 3, 3);

    // The status lines are also built out of order. From the top they are start date, start time,
    // current date and time, number of cycles and file name, in rows 0 to 4.
    hboxLayout = hbox("hboxLayout", 6, 0);
    label_16 = makeStatusCaption(frame_2_8, "label_16");
    hboxLayout->addWidget(label_16);
    lineEdit_1_7 = newChild<QLineEdit>(frame_2_8, "lineEdit_1_7", normalWeightFont(12));
    hboxLayout->addWidget(lineEdit_1_7);
    gridLayout2->addLayout(hboxLayout, 2, 0, 1, 1);

    hboxLayout1 = hbox("hboxLayout1", 6, 0);
    label_18 = makeStatusCaption(frame_2_8, "label_18");
    hboxLayout1->addWidget(label_18);
    textEdit_1_1 = newChild<QTextEdit>(frame_2_8, "textEdit_1_1");
    setSizePolicy(textEdit_1_1, QSizePolicy::Expanding, QSizePolicy::Expanding);
    // 16777215 is the toolkit's "no limit", so the width stays free while the height is capped at
    // 52. Without the cap the expanding policy would let this field take spare height from the
    // page.
    textEdit_1_1->setMaximumSize(QSize(16777215, 52));
    textEdit_1_1->setFont(normalWeightFont(12));
    hboxLayout1->addWidget(textEdit_1_1);
    gridLayout2->addLayout(hboxLayout1, 4, 0, 1, 1);

    hboxLayout2 = hbox("hboxLayout2", 6, 0);
    label_17 = makeStatusCaption(frame_2_8, "label_17");
    hboxLayout2->addWidget(label_17);
    lineEdit_1_8 = newChild<QLineEdit>(frame_2_8, "lineEdit_1_8", normalWeightFont(12));
    hboxLayout2->addWidget(lineEdit_1_8);
    gridLayout2->addLayout(hboxLayout2, 3, 0, 1, 1);

    hboxLayout3 = hbox("hboxLayout3", 6, 0);
    label_15 = makeStatusCaption(frame_2_8, "label_15");
    label_15->setAutoFillBackground(false);
    hboxLayout3->addWidget(label_15);
    lineEdit_1_6 = newChild<QLineEdit>(frame_2_8, "lineEdit_1_6", normalWeightFont(12));
    hboxLayout3->addWidget(lineEdit_1_6);
    gridLayout2->addLayout(hboxLayout3, 1, 0, 1, 1);

    hboxLayout4 = hbox("hboxLayout4", 6, 0);
    label_13 = makeStatusCaption(frame_2_8, "label_13");
    hboxLayout4->addWidget(label_13);
    lineEdit_1_5 = newChild<QLineEdit>(frame_2_8, "lineEdit_1_5", normalWeightFont(12));
    hboxLayout4->addWidget(lineEdit_1_5);
    gridLayout2->addLayout(hboxLayout4, 0, 0, 1, 1);

    gridLayout1->addWidget(frame_2_8, 8, 0, 1, 1);

    // Fixed vertically, so this gap stays 16 pixels however tall the window gets.
    spacerAboveRule = new QSpacerItem(570, 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
    gridLayout1->addItem(spacerAboveRule, 1, 0, 1, 1);

    line_4 = newChild<QFrame>(tab, "line_4");
    line_4->setFrameShape(QFrame::HLine);
    line_4->setFrameShadow(QFrame::Sunken);
    gridLayout1->addWidget(line_4, 2, 0, 1, 1);

    // The value panels; with no fill of its own the frame around them shows
    // the page behind.
    frame_1_3 = makeFrame(tab, "frame_1_3", {QSize(16, 196), QPalette(), false, true});
    // A two by two grid: temperature and working setpoint on top, output power and operating mode
    // below.
    gridLayout3 = grid(frame_1_3, "gridLayout3", 3, 3);

    frame_2_6 = makeFrame(frame_1_3, "frame_2_6", {QSize(), panelPalette(), true, false});
    // The value panels share one pattern: caption in row 0, value in row 1, button in row 2. The
    // members are created in varying order, so go by the row numbers when changing one.
    gridLayout4 = grid(frame_2_6, "gridLayout4", 6, 9);
    lineEdit_1_4 = newChild<QLineEdit>(frame_2_6, "lineEdit_1_4", pointSizeFont(14));
    gridLayout4->addWidget(lineEdit_1_4, 1, 0, 1, 1);
    label_9 = makeLabel(frame_2_6, "label_9", normalWeightFont(14));
    gridLayout4->addWidget(label_9, 0, 0, 1, 1);
    pushButton_3 = newChild<QPushButton>(frame_2_6, "pushButton_3");
    gridLayout4->addWidget(pushButton_3, 2, 0, 1, 1);
    gridLayout3->addWidget(frame_2_6, 1, 1, 1, 1);

    frame_2_5 = makeFrame(frame_1_3, "frame_2_5", {QSize(), panelPalette(), true, false});
    gridLayout5 = grid(frame_2_5, "gridLayout5", 6, 9);
    label_8 = makeLabel(frame_2_5, "label_8", normalWeightFont(14));
    gridLayout5->addWidget(label_8, 0, 0, 1, 1);
    lineEdit_1_3 = newChild<QLineEdit>(frame_2_5, "lineEdit_1_3", pointSizeFont(14));
    gridLayout5->addWidget(lineEdit_1_3, 1, 0, 1, 1);
    pushButton = newChild<QPushButton>(frame_2_5, "pushButton");
    gridLayout5->addWidget(pushButton, 2, 0, 1, 1);
    gridLayout3->addWidget(frame_2_5, 0, 1, 1, 1);

    frame_2_4 = makeFrame(frame_1_3, "frame_2_4", {QSize(), panelPalette(), true, false});
    gridLayout6 = grid(frame_2_4, "gridLayout6", 6, 9);
    lineEdit_1_2 = newChild<QLineEdit>(frame_2_4, "lineEdit_1_2", pointSizeFont(14));
    gridLayout6->addWidget(lineEdit_1_2, 1, 0, 1, 1);
    label_6 = makeLabel(frame_2_4, "label_6", normalWeightFont(14));
    label_6->setMouseTracking(false);
    gridLayout6->addWidget(label_6, 0, 0, 1, 1);
    pushButton_2 = newChild<QPushButton>(frame_2_4, "pushButton_2");
    gridLayout6->addWidget(pushButton_2, 2, 0, 1, 1);
    gridLayout3->addWidget(frame_2_4, 1, 0, 1, 1);

    frame_2_1 = makeFrame(frame_1_3, "frame_2_1", {QSize(), panelPalette(), true, false});
    gridLayout7 = grid(frame_2_1, "gridLayout7", 6, 9);
    lineEdit_1_1 = newChild<QLineEdit>(frame_2_1, "lineEdit_1_1", pointSizeFont(14));
    gridLayout7->addWidget(lineEdit_1_1, 1, 0, 1, 1);
    label_4 = makeLabel(frame_2_1, "label_4", normalWeightFont(14));
    gridLayout7->addWidget(label_4, 0, 0, 1, 1);
    // Stands in for the button the temperature panel lacks.
    spacerBelowTemperature = new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Expanding);
    // Keeps row 2 occupied, so that the caption and value here keep the same rows as in the panels
    // with a button.
    gridLayout7->addItem(spacerBelowTemperature, 2, 0, 1, 1);
    gridLayout3->addWidget(frame_2_1, 0, 0, 1, 1);

    gridLayout1->addWidget(frame_1_3, 6, 0, 1, 1);

    spacerAboveStatus = new QSpacerItem(839, 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
    gridLayout1->addItem(spacerAboveStatus, 7, 0, 1, 1);

    spacerBelowRule = new QSpacerItem(570, 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
    gridLayout1->addItem(spacerBelowRule, 3, 0, 1, 1);

    // Holds the page's heading and the start button; the palette is its own, slightly different
    // from that of the value panels.
    frame_1_1 = makeFrame(tab, "frame_1_1", {QSize(16, 82), startPalette(), true, true});
    gridLayout8 = grid(frame_1_1, "gridLayout8", 3, 3);
    label = makeLabel(frame_1_1, "label", titleFont());
    label->setAutoFillBackground(false);
    gridLayout8->addWidget(label, 0, 0, 1, 1);
    pushButton_1_3 = newChild<QPushButton>(frame_1_1, "pushButton_1_3", normalWeightFont(14));
    gridLayout8->addWidget(pushButton_1_3, 1, 0, 1, 1);
    gridLayout1->addWidget(frame_1_1, 4, 0, 1, 1);

    spacerAboveValues = new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
    gridLayout1->addItem(spacerAboveValues, 5, 0, 1, 1);

    frame_1_2 = makeFrame(tab, "frame_1_2", {QSize(16, 84), whitePalette(), true, true});
    gridLayout9 = grid(frame_1_2, "gridLayout9", 3, 3);
    hboxLayout5 = hbox("hboxLayout5", 6, 0);
    pushButton_1_1 = newChild<QPushButton>(frame_1_2, "pushButton_1_1", pointSizeFont(12));
    hboxLayout5->addWidget(pushButton_1_1);
    pushButton_1_2 = newChild<QPushButton>(frame_1_2, "pushButton_1_2", pointSizeFont(12));
    hboxLayout5->addWidget(pushButton_1_2);
    // The pair of buttons goes under the caption: the box is added first, but in row 1, and
    // label_2 takes row 0.
    gridLayout9->addLayout(hboxLayout5, 1, 0, 1, 1);
    label_2 = makeLabel(frame_1_2, "label_2", pointSizeFont(12));
    gridLayout9->addWidget(label_2, 0, 0, 1, 1);
    gridLayout1->addWidget(frame_1_2, 0, 0, 1, 1);

    // Unlike the fixed gaps above, this one can grow, so it takes up height the panels do not
    // need.
    spacerBottom = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    gridLayout1->addItem(spacerBottom, 9, 0, 1, 1);

    // The page joins the window here. retranslateUi sets the same title again, so a change of
    // wording has to be made in both places.
    tabWidget->addTab(tab, translated("Connexion et config"));

    tab_8 = newChild<QWidget>(nullptr, "tab_8");
    gridLayout10 = grid(tab_8, "gridLayout10", 3, 3);
    textEdit_2_1 = newChild<QTextEdit>(tab_8, "textEdit_2_1");
    gridLayout10->addWidget(textEdit_2_1, 0, 0, 1, 1);
    tabWidget->addTab(tab_8, translated("Moniteur"));

    gridLayout->addWidget(tabWidget, 0, 0, 1, 1);
    window->setCentralWidget(centralwidget);

    // Runs once all the widgets exist, as it writes through their member pointers without checking
    // them.
    retranslateUi(window);

    // After the texts, so the hint already makes room for the captions.
    window->resize(QSize(849, 792).expandedTo(window->minimumSizeHint()));

    // The form opens on the connection page, whichever page was current while the tabs were being
    // added.
    tabWidget->setCurrentIndex(0);

    // Links each slot named on_<object>_<signal> to the child of that name, for example
    // on_pushButton_1_3_clicked to pushButton_1_3. The names given above are thus part of the
    // wiring: renaming a button without its slot still compiles but leaves the button dead. The
    // search covers the window's children, hence its place after the pages are added.
    QMetaObject::connectSlotsByName(window);
}

// Changes texts only, so it can be run again after setupUi to show another language. It does not
// resize the window.
void Ui_KOLVANE::retranslateUi(QMainWindow *window)
{
    window->setWindowTitle(translated("Eurotherm 2704"));
    label_16->setText(translated("Date et heure courante"));
    // The line break splits the caption in two to keep it narrow, and it is part of the text
    // looked up for translation.
    label_18->setText(translated("Nom du fichier\nd'enregistrement"));
    label_17->setText(translated("Nombre de cycles de mesures"));
    label_15->setText(translated("Heure de départ"));
    label_13->setText(translated("Date de départ"));
    label_9->setText(translated("Mode de fonctionnement"));
    pushButton_3->setText(translated("Changer de mode de fonctionnement"));
    label_8->setText(translated("Consigne de travail"));
    pushButton->setText(translated("Modifier la consigne"));
    label_6->setText(translated("Puissance de sortie"));
    pushButton_2->setText(translated("Modifier la puissance de sortie"));
    label_4->setText(translated("Température"));
    label->setText(translated("Connexion et mesures sur le 2704"));
    pushButton_1_3->setText(translated("Démarrage"));
    pushButton_1_1->setText(translated("Connexion RS232"));
    pushButton_1_2->setText(translated("Paramètres mesure"));
    label_2->setText(translated("Configuration de tous les paramètres"));
    // Finds the page by its widget rather than by a fixed number, so the title stays right if tabs
    // are inserted or moved.
    tabWidget->setTabText(tabWidget->indexOf(tab), translated("Connexion et config"));
    tabWidget->setTabText(tabWidget->indexOf(tab_8), translated("Moniteur"));
}
