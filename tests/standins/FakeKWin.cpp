// SPDX-License-Identifier: MIT
// A stand-in for KWin's screenshot interface on a test's private session bus, for what the real
// one cannot be made to do: it owns org.kde.KWin.ScreenShot2 and answers CaptureScreen as the
// argument says, then prints the output asked for and the options, "NAME include-cursor=B
// native-resolution=B". Prints "ready" once the name is taken.
//
//   fake_kwin picture FORMAT  a 40x30 picture (see kwinTestPicture) in FORMAT: rgb32, argb32,
//                             argb32pm, rgbx8888, rgba8888, rgb888 or bgr888, every row padded
//                             by 8 bytes
//   fake_kwin late FORMAT     the picture in FORMAT as KWin sends it: the reply first, then the
//                             bytes in two parts, 100 ms apart, through its end of the pipe
//                             made non-blocking
//   fake_kwin format-mono     the same picture as a one-bit bitmap, announced as such
//   fake_kwin short           half of the rgb32 picture's bytes, then the pipe closed
//   fake_kwin wide-stride     the rgb32 picture, announced in rows of (2^31-1)/30 bytes
//   fake_kwin overlong        the rgb32 picture in rows 64 bytes longer than announced
//   fake_kwin stall           the reply, and nothing ever written (the pipe kept open)
//   fake_kwin refuse          KWin's refusal of a program no entry lets in
//   fake_kwin error           KWin's error for a screenshot it gave up on
//   fake_kwin silent          no reply at all
//   fake_kwin kill-bus PID    no reply, and the bus daemon PID killed (SIGKILL) 200 ms later
#include "KWinTestPicture.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QHash>
#include <QImage>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

QImage::Format formatNamed(const QString &name)
{
    static const QHash<QString, QImage::Format> formats {
        {QStringLiteral("rgb32"), QImage::Format_RGB32},
        {QStringLiteral("argb32"), QImage::Format_ARGB32},
        {QStringLiteral("argb32pm"), QImage::Format_ARGB32_Premultiplied},
        {QStringLiteral("rgbx8888"), QImage::Format_RGBX8888},
        {QStringLiteral("rgba8888"), QImage::Format_RGBA8888},
        {QStringLiteral("rgb888"), QImage::Format_RGB888},
        {QStringLiteral("bgr888"), QImage::Format_BGR888},
    };
    return formats.value(name, QImage::Format_Invalid);
}

class ScreenShot2 : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWin.ScreenShot2")
public:
    ScreenShot2(QString mode, QString format)
        : mode(std::move(mode))
        , format(std::move(format))
    {
    }

public slots:
    QVariantMap CaptureScreen(const QString &name, const QVariantMap &options,
                              const QDBusUnixFileDescriptor &pipe)
    {
        std::printf("%s include-cursor=%d native-resolution=%d\n", qPrintable(name),
                    int(options.value(QStringLiteral("include-cursor")).toBool()),
                    int(options.value(QStringLiteral("native-resolution")).toBool()));
        std::fflush(stdout);
        if (mode == QLatin1String("refuse")) {
            sendErrorReply(QStringLiteral("org.kde.KWin.ScreenShot2.Error.NoAuthorized"),
                           QStringLiteral("The process is not authorized to take a screenshot"));
            return {};
        }
        if (mode == QLatin1String("error")) {
            sendErrorReply(QStringLiteral("org.kde.KWin.ScreenShot2.Error.Cancelled"),
                           QStringLiteral("Screenshot got cancelled"));
            return {};
        }
        if (mode == QLatin1String("silent")) {
            setDelayedReply(true);
            return {};
        }
        if (mode == QLatin1String("kill-bus")) {
            setDelayedReply(true);
            const pid_t daemon = pid_t(format.toLongLong());
            QTimer::singleShot(200, this, [daemon] { ::kill(daemon, SIGKILL); });
            return {};
        }
        QImage sent = velkrand::test::kwinTestPicture();
        if (mode == QLatin1String("picture") || mode == QLatin1String("late"))
            sent = sent.convertToFormat(formatNamed(format));
        else if (mode == QLatin1String("format-mono"))
            sent = sent.convertToFormat(QImage::Format_Mono);
        const qsizetype stride = sent.bytesPerLine() + 8;
        const qsizetype written = mode == QLatin1String("overlong") ? stride + 64 : stride;
        QByteArray bytes(written * sent.height(), '\x5a');
        for (int y = 0; y < sent.height(); ++y)
            std::memcpy(bytes.data() + written * y, sent.constScanLine(y), sent.bytesPerLine());
        // RGB32's top bytes are undefined: ours hold anything but 0xff.
        if (sent.format() == QImage::Format_RGB32) {
            for (int y = 0; y < sent.height(); ++y)
                for (int x = 0; x < sent.width(); ++x)
                    bytes[written * y + qsizetype(4) * x + 3] = char(x + y);
        }
        if (mode == QLatin1String("short"))
            bytes.truncate(bytes.size() / 2);
        QVariantMap results {
            {QStringLiteral("type"), QStringLiteral("raw")},
            {QStringLiteral("format"), quint32(sent.format())},
            {QStringLiteral("width"), quint32(sent.width())},
            {QStringLiteral("height"), quint32(sent.height())},
            {QStringLiteral("stride"),
             quint32(mode == QLatin1String("wide-stride") ? 0x7fffffff / sent.height() : stride)},
            {QStringLiteral("scale"), 1.0},
            {QStringLiteral("screen"), name},
        };
        if (mode == QLatin1String("late")) {
            setDelayedReply(true);
            connection().send(message().createReply(results));
            sendLate(pipe, bytes);
            return {};
        }
        if (mode == QLatin1String("stall"))
            kept = pipe;
        else
            writeAll(pipe.fileDescriptor(), bytes);
        return results;
    }

private:
    // KWin's order: the reply is out before its copy of the pipe, made non-blocking, is written.
    static void sendLate(const QDBusUnixFileDescriptor &pipe, const QByteArray &bytes)
    {
        const int fd = pipe.fileDescriptor();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const qsizetype half = bytes.size() / 2;
        QTimer::singleShot(100, [pipe, bytes, half] {
            writeAll(pipe.fileDescriptor(), bytes.left(half));
            QTimer::singleShot(
                100, [pipe, bytes, half] { writeAll(pipe.fileDescriptor(), bytes.mid(half)); });
        });
    }

    // Small enough for the pipe's buffer: written before the reply, as KWin's thread may.
    static void writeAll(int fd, const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(fd, bytes.constData() + done, bytes.size() - done);
            if (written <= 0)
                return;
            done += written;
        }
    }

    QString mode;
    QString format;
    QDBusUnixFileDescriptor kept;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2)
        return 2;
    ScreenShot2 screenshots(arguments.at(1), arguments.value(2));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/kde/KWin/ScreenShot2"), &screenshots,
                            QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.kde.KWin.ScreenShot2")))
        return 3;
    std::puts("ready");
    std::fflush(stdout);
    return application.exec();
}

#include "FakeKWin.moc"
