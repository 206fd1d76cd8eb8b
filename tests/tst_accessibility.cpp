// SPDX-License-Identifier: MIT
// What a screen reader finds in the two windows, read back through Qt's accessibility interface.
#include "TestSupport.h"

#include "QualityBar.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace velkrand::test;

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

private:
    std::unique_ptr<Windows> windows;
};

void AccessibilityTest::init()
{
    // Each test gets new windows over a fake platform, so a caption changed by one test never
    // reaches the next.
    windows = std::make_unique<Windows>();
}

void AccessibilityTest::cleanup()
{
    // Destroying the windows clears the global form pointers and module state before the next
    // init.
    windows.reset();
}

namespace {

// Whether a screen reader walking down from the window reaches target.
bool reachable(QAccessibleInterface *from, QAccessibleInterface *target, int depth = 0)
{
    // This relies on queryAccessibleInterface returning the same interface for the same widget
    // each time it is asked.
    if (from == target)
        return true;
    // The walk goes no deeper than eight levels below the window: a target at level eight is
    // found, one at level nine is not.
    for (int i = 0; depth < 8 && i < from->childCount(); ++i) {
        // A null child is skipped, and the search goes on with its siblings.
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

    // Each row is one control: the window's object name, the control's object name, then the role,
    // name and description a screen reader must get.
    QTest::newRow("main Label1") << "Form1" << "Label1" << QAccessible::StaticText << "3 Second delay"
        << "How long Grab Screen waits, with this window hidden, before taking the picture";
    QTest::newRow("main Label2") << "Form1" << "Label2" << QAccessible::StaticText
        << "Jpeg Quality: 90%" << "The JPEG quality used for saving, in steps of ten";
    QTest::newRow("main ProgressBar1") << "Form1" << "ProgressBar1" << QAccessible::ProgressBar
        << "Jpeg Quality"
        << "The JPEG quality used for saving, with its exact value from 10 to 100; hold a mouse "
           "button on the bar and move to change it";
    QTest::newRow("main Button1") << "Form1" << "Button1" << QAccessible::Button << "Grab Screen"
        << "Takes a picture of the primary screen after three seconds, with this window hidden";
    QTest::newRow("main ScrollBox1") << "Form1" << "ScrollBox1" << QAccessible::Client
        << "Preview area" << "Holds the preview of the picture";
    QTest::newRow("main Image1") << "Form1" << "Image1" << QAccessible::Graphic << "Preview"
        << "The latest picture of the screen; at full size, drag it with the mouse to move it";
    QTest::newRow("main Button2") << "Form1" << "Button2" << QAccessible::Button << "Zoom In"
        << "Switches the preview between the picture fitted in and the picture at full size";
    QTest::newRow("main Button3") << "Form1" << "Button3" << QAccessible::Button << "Save As.."
        << "Saves the picture as a JPEG file at the chosen quality";
    QTest::newRow("main Button4") << "Form1" << "Button4" << QAccessible::Button << "About"
        << "Shows the program's name, version and author";
    // Both windows have a Label1 and a Button1. The window column tells them apart, since the
    // lookup runs only inside that form.
    QTest::newRow("about Label1") << "Form2" << "Label1" << QAccessible::StaticText << "Velkrand"
        << "The program's name";
    QTest::newRow("about Label2") << "Form2" << "Label2" << QAccessible::StaticText
        << "Version: 1.0" << "The program's version";
    QTest::newRow("about Label3") << "Form2" << "Label3" << QAccessible::StaticText << "By: Tavik"
        << "The program's author";
    QTest::newRow("about Button1") << "Form2" << "Button1" << QAccessible::Button << "OK"
        << "Closes this window";
}

void AccessibilityTest::controls()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);

    // "Form1" selects the main window; any other value selects the about window.
    QWidget *form = window == QLatin1String("Form1") ? static_cast<QWidget *>(windows->form1.get())
                                                     : windows->form2.get();
    // Found by object name among all descendants, so a renamed control fails here with its name in
    // the message.
    auto *widget = form->findChild<QWidget *>(control);
    QVERIFY2(widget, qPrintable(control));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible && accessible->isValid());
    QCOMPARE(accessible->role(), role);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    QCOMPARE(accessible->text(QAccessible::Description), description);
    // The control must also be found by walking down from its window, not only by asking for it
    // directly.
    QVERIFY(reachable(QAccessible::queryAccessibleInterface(form), accessible));
}

// A caption that changes is read as it now stands, never as it was when the window was built.
void AccessibilityTest::namesFollowChangingCaptions()
{
    TForm1 &form = *windows->form1;
    // The captions are set directly, so only the link between the accessible name and the current
    // text is tested.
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
    // The range and the starting value of 90 are read before any change, so they show the state
    // right after the window is built.
    QCOMPARE(value->minimumValue().toInt(), 10);
    QCOMPARE(value->maximumValue().toInt(), 100);
    QCOMPARE(value->currentValue().toInt(), 90);
    // 47 lies between tens, so the value interface must pass it on unrounded.
    form.ProgressBar1->setPosition(47);
    QCOMPARE(value->currentValue().toInt(), 47);
}

// Builds the application object the forms need and runs each private slot as a test, with init
// before and cleanup after each one.
QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
