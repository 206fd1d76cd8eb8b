// SPDX-License-Identifier: MIT
// The route rule: its decision from what was found out, and the plan it hands on, on the test's
// X server and where no compositor can be reached.
#include "CaptureRoute.h"
#include "ScopedEnvironment.h"

#include <QTest>

#include <xcb/xcb.h>

#include <memory>

using velkrand::CaptureRoute;
using velkrand::XDisplay;
using velkrand::test::ScopedEnvironment;

// Checks the capture route rule in two layers, and the line printed for a screen. captureRoute is
// a pure mapping from a filled-in CaptureSituation to a CaptureRoute, checked against a table of
// situations. planCapture instead finds things out from the environment and the connection it is
// given, so its tests set environment variables first: once on the test's own X server, and once
// in a Wayland session whose compositor socket does not exist, with or without a forced route. The
// metatype declaration lets CaptureRoute serve as a QTest data column.
Q_DECLARE_METATYPE(CaptureRoute)

class RouteTest : public QObject
{
    Q_OBJECT
private slots:
    void route_data();
    void route();
    void planOnX11();
    void planWithoutCompositor_data();
    void planWithoutCompositor();
    void screenLine_data();
    void screenLine();
};

void RouteTest::route_data()
{
    // Each column fills one CaptureSituation field in route(), in this order.
    QTest::addColumn<QString>("qt");
    QTest::addColumn<bool>("waylandSession");
    QTest::addColumn<bool>("readableX");
    QTest::addColumn<bool>("screencopy");
    QTest::addColumn<bool>("kde"); // the compositor is KWin
    QTest::addColumn<CaptureRoute>("route");

    QTest::newRow("X11") << "xcb" << false << true << false << false << CaptureRoute::X11;
    QTest::newRow("the command on X11, Qt's platform not chosen")
        << "" << false << true << false << false << CaptureRoute::X11;
    QTest::newRow("X11 beside a compositor that offers screen copy")
        << "xcb" << false << true << true << false << CaptureRoute::X11;
    // The table expects the session, not Qt's platform alone, to decide: Qt on xcb inside a
    // Wayland session with screen copy gets Screencopy rather than X11.
    QTest::newRow("Qt on xcb in a Wayland session: XWayland")
        << "xcb" << true << true << true << false << CaptureRoute::Screencopy;
    QTest::newRow("Wayland with screen copy")
        << "wayland" << true << false << true << false << CaptureRoute::Screencopy;
    QTest::newRow("Wayland, its X server readable but not Qt's")
        << "wayland" << false << true << true << false << CaptureRoute::Screencopy;
    // Without screen copy and without KDE, a Wayland session falls back to Portal.
    QTest::newRow("Wayland without screen copy")
        << "wayland" << true << false << false << false << CaptureRoute::Portal;
    QTest::newRow("XWayland without screen copy")
        << "xcb" << true << false << false << false << CaptureRoute::Portal;
    QTest::newRow("an X server no grab reads (XWayland from a text console)")
        << "xcb" << false << false << false << false << CaptureRoute::Portal;
    QTest::newRow("KDE Plasma") << "wayland" << true << false << false << true
                                << CaptureRoute::KWin;
    QTest::newRow("XWayland on KDE Plasma")
        << "xcb" << true << false << false << true << CaptureRoute::KWin;
    QTest::newRow("X11 beside KWin")
        << "xcb" << false << true << false << true << CaptureRoute::X11;
    // KDE with screen copy still expects Screencopy; KWin is expected only where screen copy is
    // not offered.
    QTest::newRow("a compositor with KDE's output order and screen copy")
        << "wayland" << true << false << true << true << CaptureRoute::Screencopy;
    // The offscreen and vnc platforms expect Qt whatever the other flags say, even with screen
    // copy offered.
    QTest::newRow("offscreen") << "offscreen" << false << true << true << false << CaptureRoute::Qt;
    QTest::newRow("VNC") << "vnc" << true << false << true << false << CaptureRoute::Qt;
}

void RouteTest::route()
{
    QFETCH(QString, qt);
    QFETCH(bool, waylandSession);
    QFETCH(bool, readableX);
    QFETCH(bool, screencopy);
    QFETCH(bool, kde);
    QFETCH(CaptureRoute, route);
    velkrand::CaptureSituation situation;
    // The empty platform name stands for the command run with no Qt platform chosen.
    situation.qtPlatform = qt.toStdString();
    situation.waylandSession = waylandSession;
    situation.readableXServer = readableX;
    situation.screencopyOffered = screencopy;
    situation.kdeDesktop = kde;
    QCOMPARE(velkrand::captureRoute(situation), route);
}

void RouteTest::planOnX11()
{
    // All three variables are given empty values, so that no Wayland session and no forced route
    // can steer the plan away from X11.
    const ScopedEnvironment noWayland("WAYLAND_DISPLAY", QByteArray());
    const ScopedEnvironment noSession("XDG_SESSION_TYPE", QByteArray());
    const ScopedEnvironment notForced("VELKRAND_CAPTURE_ROUTE", QByteArray());
    // The unique_ptr closes the connection on every exit, including an early return from a failed
    // QVERIFY; xcb_connect with a null name reads DISPLAY.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x11(
        xcb_connect(nullptr, nullptr), &xcb_disconnect);
    QVERIFY(!xcb_connection_has_error(x11.get()));
    const velkrand::CapturePlan plan = velkrand::planCapture("xcb", x11.get());
    QCOMPARE(plan.route, CaptureRoute::X11);
    QCOMPARE(plan.display, XDisplay::Readable);
    // The X server is read directly: no compositor was asked.
    QVERIFY(!plan.compositor);
}

void RouteTest::planWithoutCompositor_data()
{
    QTest::addColumn<QByteArray>("forced");
    QTest::addColumn<CaptureRoute>("route");
    // An empty forced value leaves the choice to the rule, which expects Portal when no compositor
    // answers.
    QTest::newRow("chosen") << QByteArray() << CaptureRoute::Portal;
    QTest::newRow("screen copy forced") << QByteArray("screencopy") << CaptureRoute::Screencopy;
    QTest::newRow("KWin forced") << QByteArray("kwin") << CaptureRoute::KWin;
    QTest::newRow("Qt forced") << QByteArray("qt") << CaptureRoute::Qt;
}

// A Wayland session whose compositor cannot be reached: the portal says what it can; a forced
// route is kept, with nothing found for it.
void RouteTest::planWithoutCompositor()
{
    QFETCH(QByteArray, forced);
    QFETCH(CaptureRoute, route);
    const ScopedEnvironment session("XDG_SESSION_TYPE", "wayland");
    // The socket name matches nothing, so any attempt to reach the compositor fails.
    const ScopedEnvironment absent("WAYLAND_DISPLAY", "velkrand-no-such-compositor");
    const ScopedEnvironment force("VELKRAND_CAPTURE_ROUTE", forced);
    const velkrand::CapturePlan plan = velkrand::planCapture("wayland", nullptr);
    QCOMPARE(plan.route, route);
    QCOMPARE(plan.display, XDisplay::None);
    QVERIFY(!plan.compositor);
    // Nothing could be asked of a compositor, so no output is chosen by name or by point.
    QVERIFY(plan.output.choice.name.empty());
    QVERIFY(!plan.output.choice.point);
}

void RouteTest::screenLine_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("primary");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("whole, primary")
        << 1.0 << true << QByteArray("DP-1 2560x1440 at -10,20 scale 1 primary");
    QTest::newRow("a half") << 1.5 << false << QByteArray("DP-1 2560x1440 at -10,20 scale 1.5");
    QTest::newRow("a quarter") << 1.25 << false
                               << QByteArray("DP-1 2560x1440 at -10,20 scale 1.25");
    // From device and logical widths that do not divide: two decimals at most.
    QTest::newRow("a third") << 2560.0 / 1920 << false
                             << QByteArray("DP-1 2560x1440 at -10,20 scale 1.33");
}

// The line --list-screens prints, the scale rounded to two decimals.
void RouteTest::screenLine()
{
    QFETCH(double, scale);
    QFETCH(bool, primary);
    QFETCH(QByteArray, line);
    // The line shows the second size pair (2560x1440), not 1920x1080, with the position -10,20
    // kept as given.
    const velkrand::Screen screen {"DP-1", -10, 20, 1920, 1080, 2560, 1440, scale, primary};
    QCOMPARE(QByteArray::fromStdString(velkrand::screenLine(screen)), line);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(RouteTest)
#include "tst_route.moc"
