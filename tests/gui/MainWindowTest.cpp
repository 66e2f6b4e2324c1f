// Form1 as built: its controls where the layout puts them, with their texts, fonts and states;
// the layout's rules (inside the window, no overlap, aligned columns, reading order, texts that
// fit); the window's settings, and the version field with its click counter.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "FormRig.h"
#include "app/FormLayout.h"
#include "app/WindowTexts.h"
#include "app/qt/BundleWindow.h"
#include "runlog/ReleaseSource.h"

namespace gui_tests {
namespace {

// One row of the control table: the widget's object name, its parent's object name, the Qt class
// it must inherit, the text it opens with, and its starting shown and enabled states. Its place
// and font are not in the row; they come from app::kControlPlaces, looked up by name.
struct ControlCase {
    const char* name;
    const char* parent;
    const char* className;
    const char* text;
    bool shown;  // not hidden at start
    bool enabled;
};

// GoogleTest prints a parameter through this overload, so a failing case is reported by the
// control's name instead of the struct's raw bytes.
void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.name; }

// Reads the text the user sees, or the current entry for a combo box. A widget of none of these
// four kinds, such as a bare frame or the progress bar, gives an empty QString, which is what rows
// with "" expect.
QString TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
    if (auto* list = qobject_cast<QComboBox*>(widget)) return list->currentText();
    return {};
}

// Searches the layout table linearly. Throwing makes a row whose name has no place fail loudly
// instead of being compared against an invented rectangle.
const app::ControlPlace& PlaceNamed(std::string_view name) {
    for (const app::ControlPlace& place : app::kControlPlaces) {
        if (name == place.name) return place;
    }
    throw std::invalid_argument("no place for " + std::string(name));
}

// QRect's right() and bottom() are inclusive, so left 8 and width 100 give right() 107; the layout
// rules below compare those inclusive edges.
QRect RectOf(const app::ControlPlace& place) { return {place.left, place.top, place.width, place.height}; }

class ControlTest : public ::testing::TestWithParam<ControlCase> {};

// The preparation found no drive library, so the window shows the state it opens with then.
TEST_P(ControlTest, StandsWhereTheLayoutPutsIt) {
    const ControlCase& c = GetParam();
    FormRig rig("ub12");
    // Build's defaults use the real tick and WithoutLibrary, so the answerer sees the failed start
    // while the window is being constructed.
    app::TForm1& form = rig.Build();
    const app::ControlPlace& place = PlaceNamed(c.name);

    // findChild searches recursively, so the buttons inside pCtrl are found as well; the parent
    // check below then pins where each one sits.
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_TRUE(widget->inherits(c.className)) << widget->metaObject()->className();
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent));
    // geometry() is relative to the parent, so the table's places for bbFlash and btnExit must be
    // given in pCtrl's coordinates.
    EXPECT_EQ(widget->geometry(), RectOf(place));
    EXPECT_EQ(TextOf(widget), QString::fromLatin1(c.text));
    EXPECT_EQ(widget->font().family(), QString::fromLatin1(app::kFontFace));
    // family() is only the requested face; QFontInfo reports the face actually resolved, so a host
    // without DejaVu Sans fails here.
    EXPECT_EQ(QFontInfo(widget->font()).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(widget->font().pixelSize(), place.font.pixels);
    EXPECT_EQ(widget->font().bold(), place.font.bold);
    // isHidden() reads the widget's own flag, not whether the window is on screen. The buttons
    // count as shown even though their parent pCtrl starts hidden.
    EXPECT_EQ(!widget->isHidden(), c.shown);
    EXPECT_EQ(widget->isEnabled(), c.enabled);
}

// The naming lambda makes names such as ControlTest.StandsWhereTheLayoutPutsIt/cbDrv.
INSTANTIATE_TEST_SUITE_P(
    Form1, ControlTest,
    ::testing::Values(ControlCase{"cbDrv", "Form1", "QComboBox", "", true, true},
                      ControlCase{"Label2", "Form1", "QLabel", app::kVersionLabel, true, true},
                      ControlCase{"eUpdate", "Form1", "QLineEdit", "UB12", true, true},
                      ControlCase{"Panel1", "Form1", "QFrame", app::kNoDeviceText, true, true},
                      ControlCase{"pCtrl", "Form1", "QFrame", "", false, true},
                      ControlCase{"bbFlash", "pCtrl", "QPushButton", app::kUpdateButton, true, true},
                      ControlCase{"btnExit", "pCtrl", "QPushButton", app::kExitButton, true, true},
                      ControlCase{"ProgressBar1", "Form1", "QProgressBar", "", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The layout's rules, checked on the window as built -------------------------------------

QWidget* Child(app::TForm1& form, const app::ControlPlace& place) {
    // Returns null when no child has the place's name; every caller asserts against that before
    // using the widget.
    return form.findChild<QWidget*>(QString::fromLatin1(place.name));
}

TEST(Form1Layout, EveryControlLiesInsideItsParent) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    // size() excludes the window frame, so it is compared with the client size constants.
    EXPECT_EQ(form.size(), QSize(app::kFormClientWidth, app::kFormClientHeight));
    for (const app::ControlPlace& place : app::kControlPlaces) {
        QWidget* widget = Child(form, place);
        ASSERT_NE(widget, nullptr) << place.name;
        // rect() starts at (0,0) in the parent's own coordinates, matching the child's
        // parent-relative geometry. contains() without its proper flag also accepts a child that
        // touches the edge.
        EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry())) << place.name;
    }
}

// Siblings never overlap, but for the button panel, which takes the message panel's place and
// covers it whole.
TEST(Form1Layout, SiblingsDoNotOverlapButTheButtonPanelCoversTheMessage) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    for (const app::ControlPlace& one : app::kControlPlaces) {
        for (const app::ControlPlace& other : app::kControlPlaces) {
            // Comparing addresses within the one array visits each unordered pair once and never
            // pairs a place with itself. For example, four places give six pairs.
            if (&one >= &other) continue;
            QWidget* a = Child(form, one);
            QWidget* b = Child(form, other);
            ASSERT_TRUE(a && b);
            // Only children of the same parent are compared, so the buttons are checked against
            // each other but never against Form1's own children.
            if (a->parentWidget() != b->parentWidget() || !a->geometry().intersects(b->geometry())) continue;
            const bool panels = (a == form.Panel1 && b == form.pCtrl) || (a == form.pCtrl && b == form.Panel1);
            EXPECT_TRUE(panels) << one.name << " overlaps " << other.name;
        }
    }
    // Plain overlap is not enough: the message must lie wholly inside the button panel, so none of
    // it shows around the panel's edges.
    EXPECT_TRUE(form.pCtrl->geometry().contains(form.Panel1->geometry()));
}

// Top to bottom: the drive list, the version row, the panels, the progress bar; the version
// row reads label first, on one line with its field.
TEST(Form1Layout, ReadsTopToBottomAndLeftToRight) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    const QRect list = form.cbDrv->geometry();
    const QRect label = form.Label2->geometry();
    const QRect field = form.eUpdate->geometry();
    const QRect panels = form.pCtrl->geometry();
    const QRect progress = form.ProgressBar1->geometry();

    // The strict comparisons on inclusive edges let two rows touch but never share a pixel row.
    EXPECT_LT(list.bottom(), std::min(label.top(), field.top()));
    EXPECT_LT(std::max(label.bottom(), field.bottom()), panels.top());
    EXPECT_LT(panels.bottom(), progress.top());

    EXPECT_LT(label.right(), field.left());
    // The label's vertical centre must fall within the field's top-to-bottom span, which is what
    // puts both on one line.
    EXPECT_GE(label.center().y(), field.top());
    EXPECT_LE(label.center().y(), field.bottom());

    // Both buttons share pCtrl as their parent, so their parent-relative rectangles can be
    // compared directly.
    const QRect update = form.bbFlash->geometry();
    const QRect exit = form.btnExit->geometry();
    EXPECT_LT(update.right(), exit.left());
    EXPECT_EQ(update.top(), exit.top());
    EXPECT_EQ(update.height(), exit.height());
}

// One left edge for the list, the label, the button panel and the progress bar; the version
// field ends where the list ends; the progress bar is as wide as the button panel.
TEST(Form1Layout, ColumnsAreAligned) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    const int left = form.cbDrv->geometry().left();
    for (QWidget* widget : {static_cast<QWidget*>(form.Label2), static_cast<QWidget*>(form.pCtrl),
                            static_cast<QWidget*>(form.ProgressBar1)}) {
        EXPECT_EQ(widget->geometry().left(), left) << widget->objectName().toStdString();
    }
    // Equal inclusive right edges make the version field end on the very pixel column where the
    // list ends.
    EXPECT_EQ(form.eUpdate->geometry().right(), form.cbDrv->geometry().right());
    EXPECT_EQ(form.ProgressBar1->geometry().left(), form.pCtrl->geometry().left());
    // Together with the equal left edge, the equal width makes the bar's right edge match the
    // panel's as well.
    EXPECT_EQ(form.ProgressBar1->geometry().width(), form.pCtrl->geometry().width());
}

// Every text the window opens with, and the target version, fits its control at its font.
TEST(Form1Layout, TextsFitTheirControlsAtTheirFonts) {
    // With "ub12" as the target, the field shows "UB12", so the longest opening texts are
    // measured.
    FormRig rig("ub12");
    app::TForm1& form = rig.Build();
    for (QWidget* widget : {static_cast<QWidget*>(form.Label2), static_cast<QWidget*>(form.eUpdate),
                            static_cast<QWidget*>(form.Panel1), static_cast<QWidget*>(form.bbFlash),
                            static_cast<QWidget*>(form.btnExit)}) {
        const QFontMetrics metrics(widget->font());
        const QString text = TextOf(widget);
        // An empty text would fit any control, so it is rejected before measuring.
        ASSERT_FALSE(text.isEmpty()) << widget->objectName().toStdString();
        // horizontalAdvance measures only the glyphs, without frame or padding, against the
        // control's full width.
        EXPECT_LE(metrics.horizontalAdvance(text), widget->width()) << widget->objectName().toStdString();
        EXPECT_LE(metrics.height(), widget->height()) << widget->objectName().toStdString();
    }
}

TEST(Form1, ShowsWhereABundlesReleaseCameFromWithoutMovingAControl) {
    struct Case {
        const char* signature;
        const char* keyId;
        const char* title;
    };
    // One case per signature state; the unsigned case has no key id.
    const Case cases[] = {
        {"checked", "C0670375914703B7", " - release signed by key C0670375914703B7"},
        {"untrusted-key", "00000000000000AA", " - release signed by untrusted key 00000000000000AA"},
        {"unsigned", "", " - unsigned release"},
    };
    // Each case gets a fresh window, so one case's title and tooltip cannot carry over into the
    // next.
    for (const Case& c : cases) {
        FormRig rig("ub12");
        app::TForm1& form = rig.Build();
        // Every child's geometry and the window size are recorded before the source is shown, so
        // any later shift can be detected.
        std::vector<std::pair<QWidget*, QRect>> places;
        for (QWidget* child : form.findChildren<QWidget*>()) places.emplace_back(child, child->geometry());
        const QSize size = form.size();

        runlog::ReleaseSource source;
        source.bundle = "/srv/ub12.tar.gz";
        source.signature = c.signature;
        source.keyId = c.keyId;
        source.keyFile = "/etc/mavrek/trusted-keys/orb.pub";
        // Only the checked case carries a trusted comment, and only that case asserts on it below.
        source.trustedComment = std::string(c.signature) == "checked" ? "mavrek release UB12 edition none" : "";
        source.rawDigest = "435b";
        source.framedDigest = "none";
        app::ShowReleaseSource(form, source);

        EXPECT_EQ(form.windowTitle(), QString::fromLatin1(app::kMainCaption) + QString::fromLatin1(c.title)) << c.signature;
        const QString tip = form.eUpdate->toolTip();
        EXPECT_TRUE(tip.contains(QStringLiteral("/srv/ub12.tar.gz"))) << tip.toStdString();
        // For the unsigned case the key id is empty, and QString::contains of an empty string is
        // true, so this check holds trivially there.
        EXPECT_TRUE(tip.contains(QString::fromLatin1(c.keyId))) << tip.toStdString();
        if (std::string(c.signature) == "checked") {
            EXPECT_TRUE(tip.contains(QStringLiteral("mavrek release UB12 edition none"))) << tip.toStdString();
        }
        // Showing the source must leave the version text as it was.
        EXPECT_EQ(form.eUpdate->text(), QStringLiteral("UB12"));
        EXPECT_EQ(form.size(), size);
        for (const auto& [child, place] : places) EXPECT_EQ(child->geometry(), place) << child->objectName().toStdString();
    }
}

TEST(Form1, WindowSettings) {
    FormRig rig;
    app::TForm1& form = rig.Build();

    EXPECT_EQ(form.objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(form.windowTitle(), QString::fromLatin1(app::kMainCaption));
    // Equal minimum and maximum sizes fix the window's size; the missing maximize button below
    // fits with that.
    EXPECT_EQ(form.minimumSize(), QSize(app::kFormClientWidth, app::kFormClientHeight)) << "not resizable";
    EXPECT_EQ(form.maximumSize(), form.minimumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(QFontInfo(form.font()).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(form.font().pixelSize(), app::kSmallFont.pixels);

    EXPECT_FALSE(form.cbDrv->isEditable());
    // No drive library was found, so the drive list opens empty.
    EXPECT_EQ(form.cbDrv->count(), 0);
    EXPECT_TRUE(form.eUpdate->isReadOnly());
    // NoFocus keeps the read-only field out of the tab order tested below.
    EXPECT_EQ(form.eUpdate->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form.Panel1->alignment(), Qt::AlignCenter);
    EXPECT_EQ(form.ProgressBar1->minimum(), 0);
    EXPECT_EQ(form.ProgressBar1->maximum(), 100);
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    EXPECT_FALSE(form.ProgressBar1->isTextVisible());

    // The tick timer runs from the window's creation.
    EXPECT_EQ(form.Timer1->objectName(), QStringLiteral("Timer1"));
    // The timer is already active right after Build, with no event loop run, so it is started
    // during construction.
    EXPECT_TRUE(form.Timer1->isActive());
    // Build used TForm1::kTick, so this pins that constant at one second.
    EXPECT_EQ(form.Timer1->interval(), 1000);

    // The preparation's first step failed; its box had no caption of its own.
    ASSERT_EQ(rig.answerer.seen.size(), 1u);
    // Exactly one box was answered during construction, and its caption is "Error".
    EXPECT_EQ(rig.answerer.seen[0].text, QStringLiteral("Initialize ASPI fail or No device is attached!"));
    EXPECT_EQ(rig.answerer.seen[0].caption, QStringLiteral("Error"));
}

TEST(Form1, OpensCentredOnTheScreen) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    // The window is shown so that the platform places it and reports an exposed geometry.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // availableGeometry excludes areas the desktop reserves, such as panels.
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The window is placed before the desktop adds its frame; the frame shifts it at most
    // by the frame's own width.
    const QPoint offset = form.geometry().center() - screenCentre;
    // The difference between the client's and the frame's top-left corners gives the border and
    // title bar sizes.
    const QPoint frame = form.geometry().topLeft() - form.frameGeometry().topLeft();
    // The extra pixel allows for halving an odd difference when centring. For example, an offset
    // of (3,20) against a frame of (4,24) gives 23, within 29.
    EXPECT_LE(offset.manhattanLength(), frame.manhattanLength() + 1) << offset.x() << "," << offset.y();
}

TEST(Form1, TabOrderRunsThroughListThenButtons) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    // The button panel is shown before walking the chain, so its buttons are in their visible
    // state.
    form.SetControlsVisible(true);

    std::vector<QString> order;
    // The focus chain is circular and includes every widget, so the walk ends on returning to
    // cbDrv. Only widgets that accept Tab focus are collected, which drops the labels, the frames,
    // the read-only field and the progress bar.
    QWidget* widget = form.cbDrv;
    do {
        if (widget->focusPolicy() & Qt::TabFocus) order.push_back(widget->objectName());
        widget = widget->nextInFocusChain();
    } while (widget != form.cbDrv);
    EXPECT_EQ(order, (std::vector<QString>{"cbDrv", "bbFlash", "btnExit"}));
}

// Pixels of the message's middle, between the two buttons and inside the panel's border, that
// differ from the panel's background.
int MarkedPixelsBetweenTheButtons(app::TForm1& form) {
    // grab() renders the form into a pixmap in the form's own coordinates, without needing a
    // screen.
    const QImage image = form.grab().toImage();
    // The panel's Window palette colour is taken as its painted background.
    const QRgb background = form.pCtrl->palette().color(QPalette::Window).rgb();
    constexpr int kMargin = 4;  // clear of the buttons' and the panel's edges
    // The buttons' geometry is relative to pCtrl, so pCtrl's top-left corner shifts it into form
    // coordinates.
    const QPoint origin = form.pCtrl->geometry().topLeft();
    // The region runs from just right of Update to just left of Exit, between the panel's top and
    // bottom. For example, with pCtrl at x 8, Update's right edge at 80 and Exit's left edge at
    // 120, the region's x runs from 92 to 124.
    const QRect between(QPoint(origin.x() + form.bbFlash->geometry().right() + kMargin, origin.y() + kMargin),
                        QPoint(origin.x() + form.btnExit->geometry().left() - kMargin,
                               form.pCtrl->geometry().bottom() - kMargin));
    int marked = 0;
    // The strict less-than tests leave out the region's bottom row and right column.
    for (int y = between.top(); y < between.bottom(); ++y) {
        for (int x = between.left(); x < between.right(); ++x) marked += image.pixel(x, y) != background ? 1 : 0;
    }
    return marked;
}

// "Can't recognize device!" shows exactly while the button panel is hidden: the panel lies
// over the message and hides it completely.
TEST(Form1, ButtonPanelCoversTheMessagePanel) {
    FormRig rig;
    app::TForm1& form = rig.Build();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Panel1 is a direct child of Form1, so its centre is already in form coordinates, as childAt
    // expects.
    const QPoint middle = form.Panel1->geometry().center();

    // childAt returns the topmost visible child at that point; with pCtrl hidden, that is the
    // message panel.
    EXPECT_EQ(form.childAt(middle), form.Panel1);
    // With the button panel hidden, the message's own drawing shows in the gap between where the
    // buttons would be.
    EXPECT_GT(MarkedPixelsBetweenTheButtons(form), 0);

    form.SetControlsVisible(true);
    QWidget* top = form.childAt(middle);
    ASSERT_NE(top, nullptr);
    // Depending on where the centre falls, the topmost widget may be one of pCtrl's buttons rather
    // than pCtrl itself.
    EXPECT_TRUE(top == form.pCtrl || form.pCtrl->isAncestorOf(top)) << top->objectName().toStdString();
    // Zero differing pixels means the panel's background paints over every mark of the message.
    EXPECT_EQ(MarkedPixelsBetweenTheButtons(form), 0);

    form.SetControlsVisible(false);
    // Hiding the panel again brings the message back on top.
    EXPECT_EQ(form.childAt(middle), form.Panel1);
}

// One version case: the version stored in the test package, the text the field should show,
// whether Update starts enabled, and the model and series letters the package reports.
struct VersionCase {
    const char* stored;
    const char* shown;
    bool updateEnabled;
    char modelLetter;
    char seriesLetter;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.stored; }

class VersionFieldTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionFieldTest, ShowsTheTargetVersionInUpperCase) {
    const VersionCase& c = GetParam();
    // The stored version is written into the test package the window reads.
    FormRig rig(c.stored);
    app::TForm1& form = rig.Build();
    EXPECT_EQ(form.eUpdate->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(form.bbFlash->isEnabled(), c.updateEnabled);
    // The cases show the letters as the first two characters in upper case, with zero for a
    // missing one; "xa" gives 'X' and 'A'.
    EXPECT_EQ(form.Logic().package.Targets().ModelLetter, c.modelLetter);
    EXPECT_EQ(form.Logic().package.Targets().SeriesLetter, c.seriesLetter);
}

INSTANTIATE_TEST_SUITE_P(Form1, VersionFieldTest,
                         ::testing::Values(VersionCase{"ub12", "UB12", true, 'U', 'B'},
                                           VersionCase{"UB12", "UB12", true, 'U', 'B'},
                                           VersionCase{"xa", "XA", true, 'X', 'A'},  // ends at its zero
                                           VersionCase{"", "", false, 0, 0}),
                         [](const auto& info) {
                             // GoogleTest needs a non-empty name, so the empty version's case is
                             // called "Empty".
                             const std::string stored = info.param.stored;
                             return stored.empty() ? std::string("Empty") : stored;
                         });

// Each QTest::mouseClick sends a press and a release at the field's centre.
void ClickVersionField(app::TForm1& form, int times) {
    for (int i = 0; i < times; ++i) QTest::mouseClick(form.eUpdate, Qt::LeftButton);
}

// Without a target version, the fifth click on the version field enables Update; the count
// is eight bits wide, so 256 clicks later it reaches five again.
TEST(VersionFieldClicks, FifthClickEnablesUpdateAndNoOtherCount) {
    // An empty target leaves Update disabled, so only the click counter can enable it.
    FormRig rig("");
    app::TForm1& form = rig.Build();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_FALSE(form.bbFlash->isEnabled());

    for (int click = 1; click <= 4; ++click) {
        ClickVersionField(form, 1);
        EXPECT_FALSE(form.bbFlash->isEnabled()) << "click " << click;
    }
    ClickVersionField(form, 1);
    EXPECT_TRUE(form.bbFlash->isEnabled());
    // The count lives in the package record that the window updates.
    EXPECT_EQ(form.Logic().package.Record().ClickCount, 5);

    // Later clicks change nothing, until the count wraps past 255 and comes to 5 again.
    form.SetUpdateEnabled(false);
    ClickVersionField(form, 255);
    EXPECT_FALSE(form.bbFlash->isEnabled());
    // 5 + 255 = 260, which is 4 modulo 256.
    EXPECT_EQ(form.Logic().package.Record().ClickCount, 4);
    ClickVersionField(form, 1);
    // 4 + 1 = 5: the wrapped count enables Update again.
    EXPECT_TRUE(form.bbFlash->isEnabled());
}

TEST(VersionFieldClicks, OnlyTheLeftButtonCounts) {
    FormRig rig("");
    app::TForm1& form = rig.Build();
    // Right clicks must neither raise the count nor enable Update.
    for (int i = 0; i < 5; ++i) QTest::mouseClick(form.eUpdate, Qt::RightButton);
    EXPECT_EQ(form.Logic().package.Record().ClickCount, 0);
    EXPECT_FALSE(form.bbFlash->isEnabled());
}

}  // namespace
}  // namespace gui_tests
