// SPDX-License-Identifier: MIT
// The encoded stream: byte for byte what libjpeg-turbo's cjpeg writes, and its parts.
#include "Pictures.h"

#include "Failure.h"

#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

using namespace velkrand::test;

namespace {

struct Segment
{
    quint8 marker;
    QByteArray body; // without the marker and the length
};

// The marker segments from SOI up to and including SOS; scanStart gets the first byte after SOS.
std::vector<Segment> headerSegments(const QByteArray &stream, qsizetype *scanStart)
{
    std::vector<Segment> segments;
    qsizetype at = 2;
    while (at + 4 <= stream.size() && quint8(stream[at]) == 0xff) {
        const quint8 marker = quint8(stream[at + 1]);
        const int length = quint8(stream[at + 2]) << 8 | quint8(stream[at + 3]);
        segments.push_back({marker, stream.mid(at + 4, length - 2)});
        at += 2 + length;
        if (marker == 0xda)
            break;
    }
    *scanStart = at;
    return segments;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

// Position in natural (row by row) order of the k-th entry of a DQT segment, which is stored
// in zigzag order.
constexpr std::array<int, 64> zigzagToNatural {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

QList<int> naturalOrder(const QByteArray &dqtBody)
{
    QList<int> table(64);
    for (int k = 0; k < 64; ++k)
        table[zigzagToNatural[k]] = quint8(dqtBody[1 + k]);
    return table;
}

// ITU-T T.81 Tables K.1 and K.2, in natural order.
constexpr std::array<int, 64> annexKLuminance {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> annexKChrominance {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

QList<int> scaledTable(const std::array<int, 64> &base, int quality)
{
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    QList<int> table;
    for (int entry : base)
        table.append(std::clamp((entry * scale + 50) / 100, 1, 255));
    return table;
}

} // namespace

class JpegTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void matchesCjpeg_data();
    void matchesCjpeg();
    void streamLayout();
    void quantisationTables_data();
    void quantisationTables();
    void decodesToPictureSize_data();
    void decodesToPictureSize();
    void refusals_data();
    void refusals();

private:
    QTemporaryDir folder;
};

void JpegTest::initTestCase()
{
    QVERIFY(folder.isValid());
}

void JpegTest::matchesCjpeg_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<int>("quality");
    // A stream of 1 to 2 MiB: well past the destination's first block, so it has grown.
    QTest::addColumn<bool>("grown");
    const QImage fixture = patternImage(61, 37); // odd sizes: partial blocks at both edges
    QTest::newRow("quality 10") << fixture << 10 << false;
    QTest::newRow("quality 95") << fixture << 95 << false;
    QTest::newRow("quality 100") << fixture << 100 << false;
    QTest::newRow("stream of 1 to 2 MiB") << noiseImage(1000, 750) << 100 << true;
    // Display formats other than 32-bit: converted as Qt converts them.
    QTest::newRow("ARGB32") << fixture.convertToFormat(QImage::Format_ARGB32) << 90 << false;
    QTest::newRow("ARGB32 premultiplied")
        << fixture.convertToFormat(QImage::Format_ARGB32_Premultiplied) << 90 << false;
    QTest::newRow("RGB16 display") << fixture.convertToFormat(QImage::Format_RGB16) << 90 << false;
    QTest::newRow("RGB30 display") << fixture.convertToFormat(QImage::Format_RGB30) << 90 << false;
    QTest::newRow("RGB888, padded rows")
        << fixture.convertToFormat(QImage::Format_RGB888) << 90 << false;
    QTest::newRow("BGR888") << fixture.convertToFormat(QImage::Format_BGR888) << 90 << false;
    QTest::newRow("grey") << fixture.convertToFormat(QImage::Format_Grayscale8) << 90 << false;
    QTest::newRow("indexed") << fixture.convertToFormat(QImage::Format_Indexed8) << 90 << false;
}

void JpegTest::matchesCjpeg()
{
    QFETCH(QImage, picture);
    QFETCH(int, quality);
    QFETCH(bool, grown);
    const QByteArray expected = cjpeg(picture, quality, folder.path());
    QVERIFY2(!expected.isEmpty(), "cjpeg (package libjpeg-turbo-progs) must be installed");

    const QByteArray ours = encode(picture, quality);
    QCOMPARE(ours.size(), expected.size());
    QVERIFY(ours == expected);
    if (grown)
        QVERIFY2(ours.size() > 1 << 20 && ours.size() < 2 << 20,
                 qPrintable(QString::number(ours.size())));
}

void JpegTest::streamLayout()
{
    const QImage picture = patternImage(61, 37);
    const QByteArray stream = encode(picture, 75);
    QVERIFY(stream.startsWith("\xff\xd8"));
    QVERIFY(stream.endsWith("\xff\xd9"));

    qsizetype scanStart = 0;
    const std::vector<Segment> segments = headerSegments(stream, &scanStart);
    QList<int> markers;
    for (const Segment &segment : segments)
        markers.append(segment.marker);
    // SOI, APP0, DQT 0, DQT 1, SOF0, four DHT, SOS; no restart interval, no comment.
    QCOMPARE(markers, (QList<int> {0xe0, 0xdb, 0xdb, 0xc0, 0xc4, 0xc4, 0xc4, 0xc4, 0xda}));

    // JFIF 1.01, no density unit, density 1 by 1, no thumbnail.
    QCOMPARE(segments[0].body, bytes({'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    QCOMPARE(quint8(segments[1].body[0]), quint8(0x00));
    QCOMPARE(quint8(segments[2].body[0]), quint8(0x01));
    // 8 bits, 37 rows of 61; Y sampled 2x2 with table 0, Cb and Cr 1x1 with table 1.
    QCOMPARE(segments[3].body, bytes({8, 0, 37, 0, 61, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    // The standard tables of Annex K.3 to K.6 in the order DC 0, AC 0, DC 1, AC 1: table class
    // and number, then the count of codes of each length.
    QCOMPARE(segments[4].body.left(17),
             bytes({0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    QCOMPARE(segments[5].body.left(17),
             bytes({0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}));
    QCOMPARE(segments[6].body.left(17),
             bytes({0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    QCOMPARE(segments[7].body.left(17),
             bytes({0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}));
    // One sequential scan of all three components.
    QCOMPARE(segments[8].body, bytes({3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));

    // In the entropy-coded data every 0xff is a stuffed byte: no restart or other marker.
    for (qsizetype at = scanStart; at < stream.size() - 2; ++at) {
        if (quint8(stream[at]) == 0xff)
            QCOMPARE(quint8(stream[++at]), quint8(0x00));
    }
}

void JpegTest::quantisationTables_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<QList<int>>("luminanceFirstRow");
    QTest::addColumn<QList<int>>("chrominanceFirstRow");
    QTest::newRow("10") << 10 << QList<int> {80, 55, 50, 80, 120, 200, 255, 255}
                        << QList<int> {85, 90, 120, 235, 255, 255, 255, 255};
    QTest::newRow("50") << 50 << QList<int> {16, 11, 10, 16, 24, 40, 51, 61}
                        << QList<int> {17, 18, 24, 47, 99, 99, 99, 99};
    QTest::newRow("95") << 95 << QList<int> {2, 1, 1, 2, 2, 4, 5, 6}
                        << QList<int> {2, 2, 2, 5, 10, 10, 10, 10};
    QTest::newRow("100") << 100 << QList<int>(8, 1) << QList<int>(8, 1);
}

void JpegTest::quantisationTables()
{
    QFETCH(int, quality);
    QFETCH(QList<int>, luminanceFirstRow);
    QFETCH(QList<int>, chrominanceFirstRow);
    qsizetype scanStart = 0;
    const auto segments = headerSegments(encode(patternImage(16, 16), quality), &scanStart);
    const QList<int> luminance = naturalOrder(segments[1].body);
    const QList<int> chrominance = naturalOrder(segments[2].body);
    QCOMPARE(luminance.first(8), luminanceFirstRow);
    QCOMPARE(chrominance.first(8), chrominanceFirstRow);
    QCOMPARE(luminance, scaledTable(annexKLuminance, quality));
    QCOMPARE(chrominance, scaledTable(annexKChrominance, quality));
}

void JpegTest::decodesToPictureSize_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::newRow("61x37") << patternImage(61, 37);
    QTest::newRow("one pixel") << patternImage(1, 1);
    QTest::newRow("wide strip") << patternImage(3001, 2);
    QTest::newRow("tall strip") << patternImage(2, 3001);
}

void JpegTest::decodesToPictureSize()
{
    QFETCH(QImage, picture);
    const QImage decoded = QImage::fromData(encode(picture, 90), "JPEG");
    QVERIFY(!decoded.isNull());
    QCOMPARE(decoded.size(), picture.size());
}

void JpegTest::refusals_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("message");
    const QString tooBig = QStringLiteral("JPEG error #%1").arg(int(JERR_IMAGE_TOO_BIG));
    QTest::newRow("wider than 65500") << QImage(65501, 1, QImage::Format_RGB32) << tooBig;
    QTest::newRow("taller than 65500") << QImage(1, 65501, QImage::Format_RGB32) << tooBig;
    QTest::newRow("no pixels") << QImage()
                               << QStringLiteral("Nothing to save: the picture is empty");
    QTest::newRow("zero width") << QImage(0, 10, QImage::Format_RGB32)
                                << QStringLiteral("Nothing to save: the picture is empty");
}

void JpegTest::refusals()
{
    QFETCH(QImage, picture);
    QFETCH(QString, message);
    if (!picture.isNull())
        picture.fill(Qt::gray);
    try {
        encode(picture, 90);
        QFAIL("encoded without a failure");
    } catch (const velkrand::Failure &failure) {
        QCOMPARE(QString::fromUtf8(failure.what()), message);
    }
}

QTEST_MAIN(JpegTest)
#include "tst_jpeg.moc"
