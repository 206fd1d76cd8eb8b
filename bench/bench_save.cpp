// SPDX-License-Identifier: MIT
// Times our whole save (row conversion, encoding, file write and commit) against a bare
// libjpeg-turbo encode of the same pixels, already red-green-blue, into a fresh memory buffer;
// then measures the memory the save takes beyond the grab. Run by hand: bench_save [RUNS].
//
// Memory: each size is measured in a fresh child process (this program run again with
// --memory). The child makes the grab, gives freed heap back to the system (malloc_trim), resets
// the kernel's peak resident size (writing 5 to /proc/self/clear_refs), saves once and reads the
// peak again (VmHWM): the difference is every page the save made resident, from any allocator.
// A second run first frees a grab-sized picture, as a previous grab does; glibc then serves
// allocations below that size from its heap instead of fresh mappings.
#include "BenchDesktop.h"
#include "JpegFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>
#include <malloc.h>

namespace {

constexpr int quality = 90;

// The reference: libjpeg-turbo alone, the same settings, pixels already in its input format.
std::size_t bareEncode(const QImage &rgb)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE *>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return size;
}

double milliseconds(const std::function<void()> &run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// The child's side of the memory measurement; prints "peak encoded" in bytes.
int measureMemory(int width, int height, bool afterFreedGrab, const QString &folder)
{
    QImage grab = velkrand::bench::desktopPicture(width, height);
    if (afterFreedGrab) {
        QImage previous(width, height, QImage::Format_RGB32);
        previous.fill(Qt::gray);
    }
    malloc_trim(0);
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
        return 1;
    reset.close();
    const long before = statusKiB("VmRSS:");
    const QString path = folder + QStringLiteral("/memory.jpg");
    velkrand::saveJpeg(grab, quality, path);
    const long peak = statusKiB("VmHWM:");
    std::printf("%ld %lld\n", (peak - before) * 1024, QFileInfo(path).size());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 6 && arguments[1] == QLatin1String("--memory"))
        return measureMemory(arguments[2].toInt(), arguments[3].toInt(), arguments[4] == "1",
                             arguments[5]);
    const int runs = arguments.size() > 1 ? std::max(1, arguments[1].toInt()) : 15;

    // tmpfs, so the file system's cost is the kernel's, not a disk's.
    QTemporaryDir folder(QStringLiteral("/dev/shm/velkrand-bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a folder in /dev/shm\n");
        return 1;
    }
    const QString path = folder.filePath(QStringLiteral("shot.jpg"));

    std::printf("quality %d, median of %d runs, saved into %s\n", quality, runs,
                qPrintable(folder.path()));
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const QImage grab = velkrand::bench::desktopPicture(size.width(), size.height());
        const QImage rgb = grab.convertToFormat(QImage::Format_RGB888);
        std::vector<double> ours;
        std::vector<double> bare;
        std::size_t encoded = 0;
        velkrand::saveJpeg(grab, quality, path); // warm up caches and the library
        bareEncode(rgb);
        for (int run = 0; run < runs; ++run) {
            ours.push_back(milliseconds([&] { velkrand::saveJpeg(grab, quality, path); }));
            bare.push_back(milliseconds([&] { encoded = bareEncode(rgb); }));
        }
        const double oursMedian = median(ours);
        const double bareMedian = median(bare);
        std::printf("%dx%d: encoded %.2f MB; save %.1f ms, bare encode %.1f ms, ratio %.3f "
                    "(target <= 1.15)\n",
                    size.width(), size.height(), double(encoded) / 1e6, oursMedian, bareMedian,
                    oursMedian / bareMedian);

        for (const bool afterFreedGrab : {false, true}) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--memory"), QString::number(size.width()),
                         QString::number(size.height()), afterFreedGrab ? "1" : "0",
                         folder.path()});
            child.waitForFinished(-1);
            const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
            if (child.exitCode() != 0 || figures.size() != 2) {
                std::printf("  memory: cannot measure (needs /proc/self/clear_refs)\n");
                continue;
            }
            const double peak = figures[0].toDouble() / 1e6;
            const double file = figures[1].toDouble() / 1e6;
            std::printf("  memory%s: peak %.2f MB beyond the grab = encoded %.2f MB + %.2f MB "
                        "(target <= encoded + 2 MB)\n",
                        afterFreedGrab ? " after a freed grab" : "", peak, file, peak - file);
        }
    }
    return 0;
}
