// SPDX-License-Identifier: MIT
// What a screen reader finds in the two windows, read back through Qt's accessibility interface.
#include "Files.h"
#include "Pictures.h"
#include "Windows.h"

#include "PictureView.h"
#include "QualityBar.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

using namespace velkrand::test;

// Builds both windows afresh for each test through Windows, finds their controls by object name,
// and checks the role, name, description and value that QAccessible reports for each. It also
// checks tab order, focus drawing, value-change events and a whole grab-and-save done from the
// keyboard. The grabber and save dialog in Windows are given prepared pictures and file names, so
// grabbing and saving run without a real screen or dialog. init creates the windows and cleanup
// destroys them, so no state carries from one test to the next.
class AccessibilityTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void namesFollowChangingCaptions();
    void qualityBarReportsExactValue();
    void tabOrder_data();
    void tabOrder();
    void qualityBarShowsFocus();
    void keyOnQualityBarIsAnnounced();
    void escapeClosesAboutAsOkDoes();
    void wholeJobFromKeyboard();

private:
    std::unique_ptr<Windows> windows;
};

void AccessibilityTest::init()
{
    windows = std::make_unique<Windows>();
}

void AccessibilityTest::cleanup()
{
    windows.reset();
}

namespace {

// Whether a screen reader walking down from the window reaches target.
bool reachable(QAccessibleInterface *from, QAccessibleInterface *target, int depth = 0)
{
    if (from == target)
        return true;
    // The depth limit of eight levels ends the search with false on a cycle or a very deep tree,
    // and null children are skipped.
    for (int i = 0; depth < 8 && i < from->childCount(); ++i) {
        if (QAccessibleInterface *child = from->child(i);
            child && reachable(child, target, depth + 1))
            return true;
    }
    return false;
}

} // namespace

void AccessibilityTest::controls_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("main Label1")
        << "Form1"
        << "Label1" << QAccessible::StaticText << "3 Second delay"
        << "How long Grab Screen waits, with this window hidden, before taking the picture";
    QTest::newRow("main Label2") << "Form1"
                                 << "Label2" << QAccessible::StaticText << "Jpeg Quality: 90%"
                                 << "The JPEG quality used for saving, in steps of ten";
    QTest::newRow("main ProgressBar1")
        << "Form1"
        << "ProgressBar1" << QAccessible::ProgressBar << "Jpeg Quality"
        << "The JPEG quality used for saving, with its exact value from 10 to 100; hold a mouse "
           "button on the bar and move, or use the arrow keys, Page Up, Page Down, Home and End, "
           "to change it";
    QTest::newRow("main Button1")
        << "Form1"
        << "Button1" << QAccessible::Button << "Grab Screen"
        << "Takes a picture of the primary screen after 3 seconds, with this window hidden";
    QTest::newRow("main ScrollBox1") << "Form1"
                                     << "ScrollBox1" << QAccessible::Client << "Preview area"
                                     << "Holds the preview of the picture";
    QTest::newRow("main Image1")
        << "Form1"
        << "Image1" << QAccessible::Graphic << "Preview"
        << "The latest picture of the screen; at full size, drag it with the mouse to move it";
    QTest::newRow("main Button2")
        << "Form1"
        << "Button2" << QAccessible::Button << "Zoom In"
        << "Switches the preview between the picture fitted in and the picture at full size";
    QTest::newRow("main Button3") << "Form1"
                                  << "Button3" << QAccessible::Button << "Save As.."
                                  << "Saves the picture as a JPEG file at the chosen quality";
    QTest::newRow("main Button4") << "Form1"
                                  << "Button4" << QAccessible::Button << "About"
                                  << "Shows the program's name, version and author";
    QTest::newRow("about Label1") << "Form2"
                                  << "Label1" << QAccessible::StaticText << "Velkrand"
                                  << "The program's name";
    QTest::newRow("about Label2") << "Form2"
                                  << "Label2" << QAccessible::StaticText << "Version: 1.0"
                                  << "The program's version";
    QTest::newRow("about Label3") << "Form2"
                                  << "Label3" << QAccessible::StaticText << "By: Tavik"
                                  << "The program's author";
    QTest::newRow("about Button1") << "Form2"
                                   << "Button1" << QAccessible::Button << "OK"
                                   << "Closes this window";
}

void AccessibilityTest::controls()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);

    // Only "Form1" selects the main window; any other name picks the about window.
    QWidget *form = window == QLatin1String("Form1") ? static_cast<QWidget *>(windows->form1.get())
                                                     : windows->form2.get();
    auto *widget = form->findChild<QWidget *>(control);
    QVERIFY2(widget, qPrintable(control));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible && accessible->isValid());
    QCOMPARE(accessible->role(), role);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    QCOMPARE(accessible->text(QAccessible::Description), description);
    // Besides having an interface, the control must lie in its window's accessible tree, where a
    // screen reader can find it.
    QVERIFY(reachable(QAccessible::queryAccessibleInterface(form), accessible));
}

// A caption that changes is read as it now stands, never as it was when the window was built.
void AccessibilityTest::namesFollowChangingCaptions()
{
    TForm1 &form = *windows->form1;
    form.Button2->setText(QStringLiteral("Zoom Out"));
    form.Label2->setText(QStringLiteral("Jpeg Quality: 40%"));
    QCOMPARE(QAccessible::queryAccessibleInterface(form.Button2)->text(QAccessible::Name),
             QStringLiteral("Zoom Out"));
    QCOMPARE(QAccessible::queryAccessibleInterface(form.Label2)->text(QAccessible::Name),
             QStringLiteral("Jpeg Quality: 40%"));
}

// The bar gives the quality as a number in its range, exact where the label rounds to tens.
void AccessibilityTest::qualityBarReportsExactValue()
{
    TForm1 &form = *windows->form1;
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(form.ProgressBar1);
    QAccessibleValueInterface *value = accessible->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->minimumValue().toInt(), 10);
    QCOMPARE(value->maximumValue().toInt(), 100);
    QCOMPARE(value->currentValue().toInt(), 90);
    // setPosition shows in the reported value at once, with no rounding to tens.
    form.ProgressBar1->setPosition(47);
    QCOMPARE(value->currentValue().toInt(), 47);
}

void AccessibilityTest::tabOrder_data()
{
    QTest::addColumn<bool>("grabbed");
    QTest::addColumn<QStringList>("order");
    // Disabled controls are passed over.
    QTest::newRow("before the first grab")
        << false << QStringList {"Button1", "ScrollBox1", "Button4", "ProgressBar1", "Button1"};
    // After a grab, Button2 and Button3 join the order between ScrollBox1 and Button4; both orders
    // wrap back to Button1.
    QTest::newRow("after a grab") << true
                                  << QStringList {"Button1", "ScrollBox1",   "Button2", "Button3",
                                                  "Button4", "ProgressBar1", "Button1"};
}

void AccessibilityTest::tabOrder()
{
    QFETCH(bool, grabbed);
    QFETCH(QStringList, order);

    TForm1 &form = *windows->form1;
    QVERIFY(windows->showMain());
    if (grabbed) {
        // The prepared grabber returns this 8 by 8 picture for the click.
        windows->grabber->pictures = {patternImage(8, 8)};
        form.Button1->click();
    }
    QStringList visited {form.focusWidget()->objectName()};
    // Starts from the control focused when the window shows, then presses Tab until as many names
    // are collected as the row expects.
    while (visited.size() < order.size()) {
        QTest::keyClick(form.windowHandle(), Qt::Key_Tab);
        visited << form.focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
}

// Whoever tabs to the bar sees that it has the focus.
void AccessibilityTest::qualityBarShowsFocus()
{
    TForm1 &form = *windows->form1;
    QVERIFY(windows->showMain());
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QImage unfocused = rendered(*form.ProgressBar1);
    // QTRY_COMPARE retries until the window's pixels catch up with the picture drawn for that
    // state.
    QTRY_COMPARE(onScreen(*form.ProgressBar1), unfocused);

    form.Button4->setFocus();
    QTest::keyClick(form.windowHandle(), Qt::Key_Tab);
    QVERIFY(form.ProgressBar1->hasFocus());
    const QImage focused = rendered(*form.ProgressBar1);
    // The focus must change the picture; otherwise the checks below would pass with no focus
    // drawing at all.
    QVERIFY(focused != unfocused);
    QTRY_COMPARE(onScreen(*form.ProgressBar1), focused);

    QTest::keyClick(form.windowHandle(), Qt::Key_Tab);
    QVERIFY(!form.ProgressBar1->hasFocus());
    QTRY_COMPARE(onScreen(*form.ProgressBar1), unfocused);
}

namespace {

// Filled by recordValueChange, a plain function because installUpdateHandler takes a function
// pointer, which a capturing lambda cannot be.
std::vector<std::pair<QObject *, int>> valueChanges;

void recordValueChange(QAccessibleEvent *event)
{
    // Other event types are ignored, and the cast to a value-change event is done only after the
    // type check.
    if (event->type() == QAccessible::ValueChanged)
        valueChanges.emplace_back(
            event->object(), static_cast<QAccessibleValueChangeEvent *>(event)->value().toInt());
}

} // namespace

// A screen reader hears the new quality when a key sets it.
void AccessibilityTest::keyOnQualityBarIsAnnounced()
{
    TForm1 &form = *windows->form1;
    QVERIFY(windows->showMain());
    form.ProgressBar1->setFocus(Qt::TabFocusReason);

    // Qt sends accessibility events only while a screen reader listens, which it learns from
    // the accessibility bus; there is none here, so it is told directly.
    QPlatformAccessibility *platform
        = QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    valueChanges.clear();
    QAccessible::installUpdateHandler(recordValueChange);
    platform->setActive(true);
    // Left lowers 90 by one to 89 and Home sets the minimum, 10; each key must send exactly one
    // ValueChanged event from the bar.
    QTest::keyClick(form.windowHandle(), Qt::Key_Left);
    QTest::keyClick(form.windowHandle(), Qt::Key_Home);
    // Deactivating and removing the handler before comparing keeps later events out of the shared
    // list.
    platform->setActive(false);
    QAccessible::installUpdateHandler(nullptr);
    const std::vector<std::pair<QObject *, int>> expected {{form.ProgressBar1, 89},
                                                           {form.ProgressBar1, 10}};
    QCOMPARE(valueChanges, expected);
}

void AccessibilityTest::escapeClosesAboutAsOkDoes()
{
    TForm1 &form = *windows->form1;
    TForm2 &about = *windows->form2;
    QVERIFY(windows->showMain());
    form.Button4->click();
    QVERIFY(QTest::qWaitForWindowExposed(&about));

    QSignalSpy ok(about.Button1, &QPushButton::clicked);
    // A plain key such as A must leave the window open, while Escape must close it by clicking OK,
    // which the spy counts.
    QTest::keyClick(about.windowHandle(), Qt::Key_A);
    QVERIFY(about.isVisible());
    QTest::keyClick(about.windowHandle(), Qt::Key_Escape);
    QCOMPARE(ok.count(), 1);
    QVERIFY(!about.isVisible());
    QVERIFY(form.isVisible());
    // Opening it again shows that closing with Escape left the window usable.
    form.Button4->click();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
}

// The metadata says the program can be used from the keyboard: grab, zoom, pan, set the
// quality and save with keys alone.
void AccessibilityTest::wholeJobFromKeyboard()
{
    TForm1 &form = *windows->form1;
    QVERIFY(windows->showMain());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("shot.jpg"));
    // One 1000 by 800 picture, large enough to pan at full size; the dialog will answer with path.
    windows->grabber->pictures = {patternImage(1000, 800)};
    windows->saveDialog->answers = {path};
    // Returns the name of the control holding the focus after the keys, so each step can check
    // where the focus went.
    const auto press = [&](Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(form.windowHandle(), key);
        return form.focusWidget()->objectName();
    };

    // Button1 holds the focus when the window first shows, so Space clicks the grab.
    QCOMPARE(form.focusWidget(), form.Button1);
    press(Qt::Key_Space);
    QVERIFY(ScreenBitmap.has_value());
    // Two Tabs from Button1 pass ScrollBox1 and reach Button2, as in the order tabOrder expects
    // after a grab.
    QCOMPARE(press(Qt::Key_Tab, 2), QStringLiteral("Button2"));
    press(Qt::Key_Space);
    QCOMPARE(form.Button2->text(), QStringLiteral("Zoom Out"));
    QCOMPARE(press(Qt::Key_Backtab), QStringLiteral("ScrollBox1"));
    // One press each of Right and Down moves the image 8 pixels along that axis, to (-8, -8).
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    QCOMPARE(form.Image1->pos(), QPoint(-8, -8));
    // Four Tabs from ScrollBox1 pass Button2, Button3 and Button4 and reach the bar.
    QCOMPARE(press(Qt::Key_Tab, 4), QStringLiteral("ProgressBar1"));
    press(Qt::Key_End);
    QCOMPARE(form.ProgressBar1->value(), 100);
    // Two Backtabs go back over Button4 to Button3, which the Space then clicks to save.
    QCOMPARE(press(Qt::Key_Backtab, 2), QStringLiteral("Button3"));
    press(Qt::Key_Space);
    // The saved file must equal the grabbed picture encoded at quality 100, the value End set;
    // value_or avoids reading an empty optional.
    QCOMPARE(contents(path), encode(ScreenBitmap.value_or(QImage()), 100));
}

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
