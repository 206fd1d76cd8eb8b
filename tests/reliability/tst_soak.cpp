// SPDX-License-Identifier: MIT
// Hundreds of grabs and saves in one run, on the real X server with the real grabber: every file
// whole and the screen's size, memory flat, no descriptor or shared-memory segment left behind.
#include "FakePlatform.h"
#include "Files.h"
#include "Pictures.h"
#include "SharedSegments.h"
#include "Windows.h"

#include "QualityBar.h"
#include "Unit1.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>
#include <string_view>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELKRAND_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKRAND_ASAN 1
#endif
#endif

using namespace velkrand::test;

namespace {

constexpr int cycles = 300;
constexpr int warmUp = 20; // allocators and Qt's caches settle in these
constexpr long allowedGrowthKiB = 8L * 1024;

// The resident size, in KiB. Free heap that glibc keeps for reuse is handed back first: a freed
// screen-sized buffer in the middle of the heap would otherwise count as 8 MiB held, or not,
// depending on where the next one lands.
long residentKiB(bool trimmed = true)
{
#ifdef __GLIBC__
    if (trimmed)
        ::malloc_trim(0);
#endif
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

QStringList entries(const char *folder)
{
    return QDir(QString::fromLatin1(folder))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

// The open descriptors, and how many of them are eventfds: every thread Qt starts has one for
// its event loop.
struct Descriptors
{
    qsizetype all = 0;
    qsizetype eventfds = 0;
};

Descriptors openDescriptors()
{
    Descriptors found;
    for (const QString &name : entries("/proc/self/fd")) {
        ++found.all;
        char target[64] = {};
        const QByteArray link = "/proc/self/fd/" + QFile::encodeName(name);
        if (::readlink(link.constData(), target, sizeof target - 1) > 0
            && std::string_view(target) == "anon_inode:[eventfd]")
            ++found.eventfds;
    }
    return found;
}

// System V segments this process made that still exist (removed ones stay while attached).
int sharedSegments()
{
    return int(segmentsCreatedBy(::getpid()).size());
}

// What the process holds of the system's: open descriptors, threads and shared-memory segments.
struct Held
{
    Descriptors descriptors = openDescriptors();
    qsizetype threads = entries("/proc/self/task").size();
    int segments = sharedSegments();
};

bool endsWithEndOfImage(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() > 2 && file.seek(file.size() - 2)
        && file.read(2) == QByteArray("\xff\xd9");
}

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT
private slots:
    void grabAndSaveRepeatedly();
};

void SoakTest::grabAndSaveRepeatedly()
{
    const Held atStart;
    Held beforeFirst;
    Held afterWarmUp;
    Held atEnd;
    {
        FakePlatform fake = makeRealGrabPlatform();
        FakeSaveDialog &dialog = *fake.saveDialog;
        Windows windows(std::move(fake.platform));
        TForm1 &form = *windows.form1;

        QScreen *screen = QGuiApplication::primaryScreen();
        const QSize screenSize = screen->geometry().size() * screen->devicePixelRatio();
        // Something on the screen worth encoding, beneath the main window.
        QLabel backdrop(nullptr, Qt::FramelessWindowHint);
        backdrop.setPixmap(
            QPixmap::fromImage(patternImage(screenSize.width(), screenSize.height())));
        backdrop.setGeometry(screen->geometry());
        backdrop.show();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString samePath = folder.filePath(QStringLiteral("same.jpg"));
        beforeFirst = Held();
        long residentAfterWarmUp = 0;
        long untrimmedAfterWarmUp = 0;
        long residentPeak = 0;
        QElapsedTimer clock;
        clock.start();

        for (int cycle = 1; cycle <= cycles; ++cycle) {
            // Odd cycles to one path over and over, even ones to a path of their own.
            const QString path
                = cycle % 2 ? samePath : folder.filePath(QStringLiteral("new-%1.jpg").arg(cycle));
            form.ProgressBar1->setValue(10 + 10 * (cycle % 10));
            dialog.answers = {path};
            const auto boxes = collectErrorBoxes([&] {
                form.Button1->click();
                form.Button3->click();
            });
            QVERIFY2(boxes.empty(), boxes.empty() ? "" : qPrintable(boxes.front().text));
            QCOMPARE(ScreenBitmap.value_or(QImage()).size(), screenSize);

            {
                // Every file whole and the screen's size; every tenth decoded to the last row.
                QImageReader reader(path);
                QCOMPARE(reader.size(), screenSize);
                QVERIFY2(endsWithEndOfImage(path), qPrintable(path));
                if (cycle % 10 == 0) {
                    const QImage decoded = reader.read();
                    QVERIFY2(!decoded.isNull(), qPrintable(reader.errorString()));
                    QCOMPARE(decoded.size(), screenSize);
                }
            }
            if (path != samePath)
                QVERIFY(QFile::remove(path));

            // What the event loop does between two clicks, the window back on the screen.
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const long untrimmed = residentKiB(false);
            const long resident = residentKiB();
            if (cycle == warmUp) {
                untrimmedAfterWarmUp = untrimmed;
                residentAfterWarmUp = resident;
                afterWarmUp = Held();
            }
            if (cycle > warmUp)
                residentPeak = std::max(residentPeak, resident);
        }

        const long untrimmedAtEnd = residentKiB(false);
        const long residentAtEnd = residentKiB();
        atEnd = Held();
        qInfo("%d cycles of grab and save at %dx%d in %lld ms", cycles, screenSize.width(),
              screenSize.height(), clock.elapsed());
        qInfo("resident memory after cycle %d: %ld KiB, at the end: %ld KiB (growth %ld KiB), peak "
              "after the warm-up: %ld KiB",
              warmUp, residentAfterWarmUp, residentAtEnd, residentAtEnd - residentAfterWarmUp,
              residentPeak);
        qInfo("without handing free heap back: %ld KiB after cycle %d, %ld KiB at the end",
              untrimmedAfterWarmUp, warmUp, untrimmedAtEnd);
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {"same.jpg"});
#ifdef VELKRAND_ASAN
        // AddressSanitizer keeps freed memory in quarantine and its own shadow, so the resident
        // size says nothing about leaks there; LeakSanitizer covers those at exit.
        qInfo("resident memory bound not checked under AddressSanitizer");
#else
        QVERIFY2(
            residentAtEnd - residentAfterWarmUp < allowedGrowthKiB,
            qPrintable(QStringLiteral("grew by %1 KiB").arg(residentAtEnd - residentAfterWarmUp)));
#endif
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const Held afterTearDown;
    qInfo("open descriptors (eventfds among them, threads): %lld (%lld, %lld) at the start, "
          "%lld (%lld, %lld) before the first cycle, %lld (%lld, %lld) after cycle %d, "
          "%lld (%lld, %lld) after the last, %lld (%lld, %lld) with the windows and the "
          "platform gone",
          qlonglong(atStart.descriptors.all), qlonglong(atStart.descriptors.eventfds),
          qlonglong(atStart.threads), qlonglong(beforeFirst.descriptors.all),
          qlonglong(beforeFirst.descriptors.eventfds), qlonglong(beforeFirst.threads),
          qlonglong(afterWarmUp.descriptors.all), qlonglong(afterWarmUp.descriptors.eventfds),
          qlonglong(afterWarmUp.threads), warmUp, qlonglong(atEnd.descriptors.all),
          qlonglong(atEnd.descriptors.eventfds), qlonglong(atEnd.threads),
          qlonglong(afterTearDown.descriptors.all), qlonglong(afterTearDown.descriptors.eventfds),
          qlonglong(afterTearDown.threads));
    qInfo("shared-memory segments: %d at the start, %d before the first cycle, %d after cycle %d, "
          "%d after the last, %d with the windows and the platform gone",
          atStart.segments, beforeFirst.segments, afterWarmUp.segments, warmUp, atEnd.segments,
          afterTearDown.segments);
    // Nothing piles up while grabbing and saving, whatever the grabber keeps for the next grab.
    // The grab and the save start no threads, but Qt's thread pool may start one late in the run,
    // which comes once and with one eventfd; a leak grows with the cycles, threads or none.
    QCOMPARE(atEnd.descriptors.all - atEnd.descriptors.eventfds,
             afterWarmUp.descriptors.all - afterWarmUp.descriptors.eventfds);
    const qsizetype newThreads = std::max<qsizetype>(0, atEnd.threads - afterWarmUp.threads);
    QVERIFY2(atEnd.descriptors.eventfds - afterWarmUp.descriptors.eventfds <= newThreads,
             qPrintable(QStringLiteral("%1 more eventfds with %2 more threads")
                            .arg(atEnd.descriptors.eventfds - afterWarmUp.descriptors.eventfds)
                            .arg(newThreads)));
    QCOMPARE(atEnd.segments, afterWarmUp.segments);
    // A segment outlives the process unless removed; none may stay once the grabber is gone. (The
    // descriptors then are not compared: Qt starts threads of its own on the way, each with one.)
    QCOMPARE(afterTearDown.segments, atStart.segments);
}

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
