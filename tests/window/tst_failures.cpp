// SPDX-License-Identifier: MIT
// A failure in a handler: the error box, its text, and the program going on.
#include "FakePlatform.h"
#include "Pictures.h"
#include "Windows.h"

#include "ErrorBox.h"
#include "Failure.h"
#include "Unit1.h"

#include <QPushButton>
#include <QTest>

#include <cstdint>
#include <new>
#include <stdexcept>

using namespace velkrand::test;

// Qt Test runs each private slot as one test function; a slot ending in _data fills the rows that
// QFETCH reads in the slot of the same name without the suffix.
class FailuresTest : public QObject
{
    Q_OBJECT
private slots:
    void finalDot_data();
    void finalDot();
    void failureShownInStopBoxAndProgramGoesOn();
    void boxSaysWhatWasThrown_data();
    void boxSaysWhatWasThrown();
    void failureEndsDragUnderWay();
    void abortShowsNothing();
};

// The rows pin which last characters get a dot appended: letters (non-ASCII ones too), digits, '?'
// and '/' do; '.', '!', ',', '-', a blank and the empty string are left as they are.
void FailuresTest::finalDot_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Cannot create file /x/y.jpg"
                            << "Cannot create file /x/y.jpg.";
    QTest::newRow("digit") << "JPEG error #42"
                           << "JPEG error #42.";
    QTest::newRow("question mark") << "What?"
                                   << "What?.";
    // '/' comes right after '.' in character order, so a check by character range must still treat
    // it as a character that takes a dot.
    QTest::newRow("slash sorts after dot") << "/tmp/"
                                           << "/tmp/.";
    QTest::newRow("dot") << "Done."
                         << "Done.";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("dash") << "a-"
                          << "a-";
    QTest::newRow("blank") << "a "
                           << "a ";
    // With no last character there is nothing to judge, and the empty text comes back unchanged.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("non-ASCII letter")
        << QString::fromUtf8("/tmp/é") << QString::fromUtf8("/tmp/é.");
}

void FailuresTest::finalDot()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(velkrand::errorBoxText(message), shown);
}

void FailuresTest::failureShownInStopBoxAndProgramGoesOn()
{
    Windows windows;
    // The grab tests need the main window shown, because a grab goes through the window as the
    // user sees it.
    QVERIFY(windows.showMain());
    FakeGrabber &grabber = *windows.grabber;
    TForm1 &form = *windows.form1;

    // A non-empty failure text makes the fake grabber fail with that text on the next click.
    grabber.failure = QStringLiteral("Out of system resources");
    // collectErrorBoxes runs the click and returns every error box raised while it ran, so a count
    // above one would show a duplicate report.
    const auto boxes = collectErrorBoxes([&] { form.Button1->click(); });
    QCOMPARE(boxes.size(), 1u);
    QCOMPARE(boxes[0].title, QStringLiteral("Velkrand"));
    // The failure text comes back with the final dot that errorBoxText adds.
    QCOMPARE(boxes[0].text, QStringLiteral("Out of system resources."));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QVERIFY(boxes[0].applicationModal);

    // The next event is handled as usual.
    grabber.failure.clear();
    // Once the failure is cleared, the grabber hands out this picture, so the same button now
    // succeeds.
    grabber.pictures = {patternImage(64, 48)};
    QVERIFY(collectErrorBoxes([&] { form.Button1->click(); }).empty());
    // A successful grab leaves its picture in the shared ScreenBitmap.
    QVERIFY(ScreenBitmap.has_value());
}

// There is one value per kind of thrown object, so that each catch path in runGuarded gets its own
// row.
enum class Thrown : std::uint8_t { Failure, OutOfMemory, OtherException, NotAnException };

void FailuresTest::boxSaysWhatWasThrown_data()
{
    QTest::addColumn<Thrown>("thrown");
    QTest::addColumn<QString>("text");
    QTest::newRow("failure") << Thrown::Failure << "Canvas does not allow drawing.";
    // A bad_alloc gets a fixed text.
    QTest::newRow("out of memory") << Thrown::OutOfMemory << "Out of memory.";
    // Any other standard exception shows its what() text plus the final dot.
    QTest::newRow("other exception") << Thrown::OtherException << "index out of range.";
    // An object that is not an exception gets a fixed text of its own.
    QTest::newRow("not an exception") << Thrown::NotAnException << "Unknown failure.";
}

void FailuresTest::boxSaysWhatWasThrown()
{
    QFETCH(Thrown, thrown);
    QFETCH(QString, text);
    Windows windows;
    const auto boxes = collectErrorBoxes([&] {
        windows.form1->runGuarded([thrown] {
            switch (thrown) {
            case Thrown::Failure:
                throw velkrand::Failure(std::string("Canvas does not allow drawing"));
            case Thrown::OutOfMemory:
                throw std::bad_alloc();
            case Thrown::OtherException:
                throw std::out_of_range("index out of range");
            case Thrown::NotAnException:
                // An int stands for any thrown value that is not derived from std::exception.
                throw 42;
            }
        });
    });
    QCOMPARE(boxes.size(), 1u);
    QCOMPARE(boxes[0].text, text);
}

void FailuresTest::failureEndsDragUnderWay()
{
    Windows windows;
    QVERIFY(windows.showMain());
    FakeGrabber &grabber = *windows.grabber;
    TForm1 &form = *windows.form1;

    // A press on the image is under way when a handler fails.
    form.runGuarded([&] { form.Image1MouseDown(Qt::LeftButton, QPoint(5, 6)); });
    QVERIFY(MouseIsDown);
    grabber.failure = QStringLiteral("Canvas does not allow drawing");
    // Button1Click is called inside runGuarded, so the grabber's failure reaches the guard and not
    // the test.
    const auto boxes = collectErrorBoxes([&] { form.runGuarded([&] { form.Button1Click(); }); });
    QCOMPARE(boxes.size(), 1u);
    // The guard ends the press under way, so the pressed flag does not stay set after the box is
    // closed.
    QVERIFY(!MouseIsDown);
    QCOMPARE(DownX, 5); // the release does not touch the press point
}

void FailuresTest::abortShowsNothing()
{
    Windows windows;
    const auto boxes
        = collectErrorBoxes([&] { windows.form1->runGuarded([] { throw velkrand::Abort(); }); });
    QVERIFY(boxes.empty());
}

QTEST_MAIN(FailuresTest)
#include "tst_failures.moc"
