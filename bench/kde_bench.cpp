// SPDX-License-Identifier: MIT
// Times a one-shot screenshot on KDE Plasma's compositor as a whole process: the product's
// command as installed (the build put into a temporary prefix with cmake --install, so that its
// desktop entry lets it in to KWin's screenshot interface), `velkrand -o FILE -q 90`, beside
// KDE's own tool, `spectacle -b -n -f -o FILE`, where it is installed, alternating, on
// KWin's virtual back end with one output of 1920x1080 and of 3840x2160, each showing a
// photograph-like picture in a full-screen window of the benchmark's own (it runs itself with
// --show). Prints the medians of the wall time, the processor time and the peak resident memory
// (spawn_peak's figures), their ratios, the machine's load before and after, whether the
// command's file is cjpeg's of the picture shown, and how many connections each program opens
// to the compositor (strace, where it is installed). KWin takes screenshots only while it
// composites with OpenGL (KWin 5's virtual back end gets it from Mesa). Run as root, KWin and the
// commands run as the user nobody, KWin from a copy without its file capability. Run by hand:
// kde_bench [RUNS [BUILD]]; with another build folder (configured with the same prefix rules),
// that build's command is timed beside, for the figures before and after a change.
#include "BenchDesktop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace velkrand::bench;

const QString socketName = QStringLiteral("velkrand-bench-kde");

// The picture, full screen, for as long as the compositor runs.
class PictureWindow final : public QRasterWindow
{
public:
    explicit PictureWindow(QImage picture)
        : picture(std::move(picture))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, picture); }

private:
    QImage picture;
};

int show(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    PictureWindow window {QImage(QString::fromLocal8Bit(argv[2]))};
    window.showFullScreen();
    return QGuiApplication::exec();
}

struct Figures
{
    std::vector<double> times;
    std::vector<double> peaks;
    std::vector<double> processor;
};

// The desktop of the benchmark's own: a session bus, KWin and the picture's window, run as the
// user asUser names (nobody, as root), stopped with the object.
class Desktop
{
public:
    Desktop(const QString &folder, QStringList asUser)
        : folder(folder)
        , asUser(std::move(asUser))
    {
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + runtime() + QStringLiteral("/bus"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    }
    ~Desktop()
    {
        for (const auto &process : processes)
            process->terminate();
        for (const auto &process : processes) {
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    QString runtime() const { return folder + QStringLiteral("/run"); }

    // The bus, KWin with one output of that size (its entries looked for in share), and the
    // picture shown; false with a message when one does not come up.
    bool start(const QString &kwin, const QString &share, const QImage &picture)
    {
        // What the last desktop left.
        for (const QString &name : QDir(runtime()).entryList(QDir::Files | QDir::System))
            QFile::remove(runtime() + QLatin1Char('/') + name);
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1/bus"
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                  "</busconfig>\n")
                       .arg(runtime())
                       .toUtf8());
        file.close();
        startAsUser(QStringLiteral("/usr/bin/dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--nopidfile")},
                    environment);
        if (!waitFor([&] { return QFile::exists(runtime() + QStringLiteral("/bus")); })) {
            std::fprintf(stderr, "the session bus did not start\n");
            return false;
        }
        QProcessEnvironment compositor = environment;
        compositor.insert(QStringLiteral("XDG_DATA_DIRS"),
                          share + QStringLiteral(":/usr/local/share:/usr/share"));
        startAsUser(kwin,
                    {QStringLiteral("--virtual"), QStringLiteral("--no-lockscreen"),
                     QStringLiteral("--width"), QString::number(picture.width()),
                     QStringLiteral("--height"), QString::number(picture.height()),
                     QStringLiteral("--output-count"), QStringLiteral("1"),
                     QStringLiteral("--socket"), socketName},
                    compositor);
        if (!waitFor([&] { return hasName(QStringLiteral("org.kde.KWin.ScreenShot2")); })) {
            QFile log(folder + QStringLiteral("/") + QFileInfo(kwin).fileName()
                      + QStringLiteral(".log"));
            const QByteArray said
                = log.open(QIODevice::ReadOnly) ? log.readAll().right(4000) : QByteArray();
            std::fprintf(stderr,
                         "KWin offers no screenshots (it takes them only while it composites "
                         "with OpenGL); it said:\n%s\n",
                         said.constData());
            return false;
        }
        const QString shown = folder + QStringLiteral("/picture.png");
        picture.save(shown);
        QFile::setPermissions(shown, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        startAsUser(QCoreApplication::applicationFilePath(), {QStringLiteral("--show"), shown},
                    clientEnvironment());
        // The window mapped and drawn.
        QThread::msleep(2000);
        return true;
    }

    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment client = environment;
        client.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);
        // As Plasma's Wayland session sets it.
        client.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        return client;
    }

    // The program, run as the user through spawn_peak, which prints its figures.
    QByteArray run(const QStringList &command) const
    {
        QProcess process;
        process.setProcessEnvironment(clientEnvironment());
        process.setStandardErrorFile(folder + QStringLiteral("/commands.log"), QIODevice::Append);
        QStringList arguments = asUser + command;
        process.start(arguments.takeFirst(), arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            return {};
        return process.readAllStandardOutput();
    }

private:
    template<typename Condition>
    static bool waitFor(Condition ready)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            if (ready())
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    bool hasName(const QString &name) const
    {
        QProcess ask;
        ask.setProcessEnvironment(environment);
        QStringList arguments = asUser
            + QStringList {QStringLiteral("dbus-send"),
                           QStringLiteral("--session"),
                           QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.DBus"),
                           QStringLiteral("/"),
                           QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                           QStringLiteral("string:") + name};
        ask.start(arguments.takeFirst(), arguments);
        return ask.waitForFinished(10000) && ask.readAllStandardOutput().contains("boolean true");
    }

    void startAsUser(const QString &program, const QStringList &words,
                     const QProcessEnvironment &with)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(with);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(folder + QLatin1Char('/') + QFileInfo(program).fileName()
                                      + QStringLiteral(".log"));
        if (asUser.isEmpty())
            process->start(program, words);
        else
            process->start(asUser.front(), asUser.mid(1) + QStringList {program} + words);
        process->waitForStarted(5000);
        processes.push_back(std::move(process));
    }

    QString folder;
    QStringList asUser; // the words that run a program as the desktop's user; may be empty
    QProcessEnvironment environment;
    std::vector<std::unique_ptr<QProcess>> processes;
};

// The commands run alternately through spawn_peak, after one round to warm up; empty when one
// fails.
std::vector<Figures> measure(const Desktop &desktop, const std::vector<QStringList> &commands,
                             int runs)
{
    std::vector<Figures> figures(commands.size());
    for (int run = -1; run < runs; ++run) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::size_t which = (i + std::size_t(run + 1)) % commands.size();
            const QByteArray line
                = desktop.run(QStringList {QStringLiteral(SPAWN_PEAK)} + commands[which]);
            double milliseconds = 0;
            long kilobytes = 0;
            double processor = 0;
            if (std::sscanf(line.constData(), "%lf %ld %lf", &milliseconds, &kilobytes, &processor)
                != 3) {
                std::fprintf(stderr, "%s failed\n", qPrintable(commands[which].first()));
                return {};
            }
            if (run < 0)
                continue;
            figures[which].times.push_back(milliseconds);
            figures[which].peaks.push_back(double(kilobytes) / 1024.0);
            figures[which].processor.push_back(processor);
        }
    }
    return figures;
}

// How many times the command connects to the compositor's socket, by strace; -1 without it.
int compositorConnections(const Desktop &desktop, const QString &strace, const QString &log,
                          const QStringList &command)
{
    if (strace.isEmpty())
        return -1;
    QFile::remove(log);
    desktop.run(QStringList {strace, QStringLiteral("-f"), QStringLiteral("-qq"),
                             QStringLiteral("-e"), QStringLiteral("trace=connect"),
                             QStringLiteral("-o"), log}
                + command);
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int connections = 0;
    const QByteArray socket = (desktop.runtime() + QLatin1Char('/') + socketName).toUtf8() + '"';
    for (const QByteArray &line : file.readAll().split('\n'))
        connections += line.contains("connect(") && line.contains(socket);
    return connections;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

// The build installed into prefix, its desktop entry under a name of its own (KWin's lookup
// sees one entry of a name); false with a message when it cannot be.
bool installBuild(const QString &build, const QString &prefix, const QString &entryName)
{
    QProcess install;
    install.start(QStringLiteral(CMAKE_COMMAND),
                  {QStringLiteral("--install"), build, QStringLiteral("--prefix"), prefix});
    if (!install.waitForFinished(120000) || install.exitCode() != 0) {
        std::fprintf(stderr, "cmake --install %s failed: %s\n", qPrintable(build),
                     install.readAllStandardError().constData());
        return false;
    }
    const QString entries = prefix + QStringLiteral("/share/applications/");
    const QString installed = QStringLiteral("org.velkrand.Velkrand.desktop");
    return entryName == installed || QFile::rename(entries + installed, entries + entryName);
}

void printRow(const char *name, const Figures &figures, const QString &file)
{
    std::printf("    %-26s %8.2f ms  cpu %7.2f ms  peak %6.1f MB  file %6.0f kB\n", name,
                median(figures.times), median(figures.processor), median(figures.peaks),
                double(QFileInfo(file).size()) / 1024.0);
}

bool runAsRoot(const QString &command)
{
    return std::system(qPrintable(command)) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--show") == 0)
        return show(argc, argv);
    // Only for the fonts of the desktop picture.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 15;
    const QString kwin = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    const QString spectacle = QStandardPaths::findExecutable(QStringLiteral("spectacle"));
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (kwin.isEmpty() || spectacle.isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        std::fprintf(stderr,
                     "compares with KDE's own tool where it is installed: needs "
                     "kwin_wayland, dbus-daemon and spectacle\n");
        return 1;
    }
    QTemporaryDir folder(QStringLiteral("/dev/shm/velkrand-kde-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    // The command as a user installs it, its desktop entry naming it by its path.
    const QString prefix = folder.filePath(QStringLiteral("usr"));
    const QString otherPrefix = folder.filePath(QStringLiteral("other"));
    const QString other = argc >= 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!installBuild(QStringLiteral(PROJECT_BINARY_DIR), prefix,
                      QStringLiteral("org.velkrand.Velkrand.desktop"))
        || (!other.isEmpty()
            && !installBuild(other, otherPrefix,
                             QStringLiteral("org.velkrand.Velkrand.other.desktop"))))
        return 1;
    const QString ours = prefix + QStringLiteral("/bin/velkrand");

    const QString desktopFolder = folder.filePath(QStringLiteral("desktop"));
    for (const char *part : {"run", "home", "out"})
        QDir().mkpath(desktopFolder + QLatin1Char('/') + QLatin1String(part));
    QFile::setPermissions(desktopFolder + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStringList asUser;
    QString program = kwin;
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody)
            return 1;
        asUser
            = {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
               QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups")};
        // A copy without the file capability, which exec refuses where the bounding set lacks
        // it.
        program = desktopFolder + QStringLiteral("/kwin_wayland");
        if (!QFile::copy(kwin, program)
            || !runAsRoot(QStringLiteral("chmod -R a+rX '%1' && chown -R nobody: '%2'")
                              .arg(folder.path(), desktopFolder)))
            return 1;
        QFile::setPermissions(desktopFolder + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString out = desktopFolder + QStringLiteral("/out");
    const QString oursFile = out + QStringLiteral("/velkrand.jpg");
    const QString spectacleFile = out + QStringLiteral("/spectacle.jpg");
    const QString otherFile = out + QStringLiteral("/other.jpg");
    std::vector<QStringList> commands {
        {ours, QStringLiteral("-o"), oursFile, QStringLiteral("-q"), QStringLiteral("90")},
        {spectacle, QStringLiteral("-b"), QStringLiteral("-n"), QStringLiteral("-f"),
         QStringLiteral("-o"), spectacleFile},
    };
    if (!other.isEmpty())
        commands.push_back({otherPrefix + QStringLiteral("/bin/velkrand"), QStringLiteral("-o"),
                            otherFile, QStringLiteral("-q"), QStringLiteral("90")});

    std::printf("load average before: %s\n", loadAverage().constData());
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const QImage picture = desktopPicture(size.width(), size.height());
        Desktop desktop(desktopFolder, asUser);
        if (!desktop.start(program,
                           prefix + QStringLiteral("/share:") + otherPrefix
                               + QStringLiteral("/share"),
                           picture)) {
            folder.setAutoRemove(false);
            std::fprintf(stderr, "its logs are kept in %s\n", qPrintable(desktopFolder));
            return 1;
        }
        const std::vector<Figures> figures = measure(desktop, commands, runs);
        if (figures.empty()) {
            std::fprintf(stderr, "see %s/commands.log\n", qPrintable(desktopFolder));
            return 1;
        }
        std::printf("%dx%d on KWin (virtual, OpenGL by Mesa), %d runs each, medians:\n",
                    size.width(), size.height(), runs);
        printRow("velkrand -o -q 90", figures[0], oursFile);
        printRow("spectacle -b -n -f -o", figures[1], spectacleFile);
        std::printf("    velkrand's file is cjpeg's of the picture shown: %s\n",
                    isCjpegOf(oursFile, picture, folder.path()) ? "yes" : "NO");
        std::printf("    time velkrand / spectacle  %6.2f  (at most 0.15)\n",
                    median(figures[0].times) / median(figures[1].times));
        std::printf("    cpu  velkrand / spectacle  %6.2f\n",
                    median(figures[0].processor) / median(figures[1].processor));
        std::printf("    peak velkrand / spectacle  %6.2f\n",
                    median(figures[0].peaks) / median(figures[1].peaks));
        const QString log = out + QStringLiteral("/strace.log");
        std::printf("    connections to the compositor: velkrand %d (at most 1), spectacle %d\n",
                    compositorConnections(desktop, strace, log, commands[0]),
                    compositorConnections(desktop, strace, log, commands[1]));
        if (!other.isEmpty()) {
            std::printf("  the build in %s:\n", qPrintable(other));
            printRow("velkrand -o -q 90", figures[2], otherFile);
            std::printf("    time velkrand / spectacle  %6.2f\n",
                        median(figures[2].times) / median(figures[1].times));
            std::printf("    time this build / that one %6.2f\n",
                        median(figures[0].times) / median(figures[2].times));
            std::printf("    peak velkrand / spectacle  %6.2f\n",
                        median(figures[2].peaks) / median(figures[1].peaks));
            std::printf("    connections to the compositor: %d\n",
                        compositorConnections(desktop, strace, log, commands[2]));
        }
    }
    std::printf("load average after: %s\n", loadAverage().constData());
    return 0;
}
