/*
 * Writes short movies into temporary folders with MovieWriter and checks what ends up on disk. A
 * writer goes through open, write for each frame and finish; the tests also leave that path by
 * cancelling, by destroying the writer early and by opening with bad settings. Expected pictures
 * come from testFrame, which draws the same frame again whenever it is asked, so nothing has to be
 * stored for comparison. The folder listing shows whether stray files remain. The last test uses
 * GifPalette alone, mapping an image to palette indices and back to measure the loss.
 */
#include "common/imagecompare.h"
#include "common/moviereader.h"
#include "window/gifpalette.h"
#include "window/moviewriter.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

class tst_MovieWriter : public QObject
{
    Q_OBJECT

private slots:
    void framesReadBack_data();
    void framesReadBack();
    void qualityTradesSizeForPicture_data();
    void qualityTradesSizeForPicture();
    void nothingLeftBehind_data();
    void nothingLeftBehind();
    void refusals_data();
    void refusals();
    void gifPaletteFollowsTheColours_data();
    void gifPaletteFollowsTheColours();
};

namespace {

// A smooth background and a square that moves from frame to frame.
QImage testFrame(const QSize &size, int index)
{
    QImage image(size, QImage::Format_RGB32);
    // Red grows from left to right and green from top to bottom. At 96 pixels wide, red runs from
    // 40 to 40 + 95 * 150 / 96 = 188, so it cannot overflow.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           qRgb(40 + x * 150 / size.width(), 60 + y * 120 / size.height(), 140));
    // The square moves 3 pixels a frame: its left edge is at 4 in frame 0 and at 22 in frame 6.
    // The painter is a temporary, so it has finished with the image before the image is returned.
    QPainter(&image).fillRect(4 + 3 * index, 8, 16, 16, QColor(240, 200, 40));
    return image;
}

// Every file the folder holds, hidden ones too.
QStringList filesIn(const QString &folder)
{
    // Folders count as leftovers too. The entries "." and ".." are left out, so an empty folder
    // gives an empty list.
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

void tst_MovieWriter::framesReadBack_data()
{
    // The rows must supply the columns name and meanLoss, which the test fetches.
    addMovieFormatRows();
}

void tst_MovieWriter::framesReadBack()
{
    // The frames come back as many as were written, at their size, the
    // first one as it was within what the codec loses.
    QFETCH(QString, name);
    QFETCH(double, meanLoss);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QSize size(96, 64);
    const int frames = 7;
    MovieWriter writer;
    QString error;
    // The settings are size, frames per second and quality. Both sides of the size are even, as
    // MP4 and WebM require.
    QVERIFY2(writer.open(path, {size, 12.5, 75}, &error), qPrintable(error));
    for (int i = 0; i < frames; ++i)
        QVERIFY2(writer.write(testFrame(size, i), &error), qPrintable(error));
    QVERIFY2(writer.finish(&error), qPrintable(error));
    QCOMPARE(writer.framesWritten(), frames);

    // A sequence has one file per frame instead of one movie, and PNG loses nothing, so each frame
    // is compared and must match exactly.
    if (MovieWriter::formatOf(path) == MovieWriter::Format::PngSequence) {
        QCOMPARE(filesIn(dir.path()).size(), frames);
        for (int i = 0; i < frames; ++i) {
            const QImage read(MovieWriter::sequenceFileName(path, i));
            QCOMPARE(read.size(), size);
            QCOMPARE(maxDifference(read, testFrame(size, i)), 0);
        }
        // The index starts at 0 but the number in the file name at 1.
        QVERIFY(MovieWriter::sequenceFileName(path, 0).endsWith(QLatin1String("turn_0001.png")));
        return;
    }
    QCOMPARE(filesIn(dir.path()), QStringList{name}); // no temporary file left
    const DecodedMovie movie = readMovie(path);
    QVERIFY2(movie.error.isEmpty(), qPrintable(movie.error));
    QCOMPARE(movie.frames, frames);
    QCOMPARE(movie.size, size);
    const double loss = blockLoss(movie.first, testFrame(size, 0));
    QVERIFY2(loss <= meanLoss, qPrintable(QString::number(loss)));
}

void tst_MovieWriter::qualityTradesSizeForPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("MP4") << "turn.mp4";
    QTest::newRow("WebM") << "turn.webm";
}

void tst_MovieWriter::qualityTradesSizeForPicture()
{
    // The lowest quality gives a smaller file with a worse first frame.
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QSize size(96, 64);
    qint64 bytes[2] = {};
    double loss[2] = {};
    // q serves as array index and as choice of quality: 0 stands for quality 1, and 1 for quality
    // 100. It also starts the file name, as in "0-turn.mp4", which keeps the two movies apart
    // while the ending still selects the format.
    for (const int q : {0, 1}) {
        const QString path = dir.filePath(QStringLiteral("%1-%2").arg(q).arg(name));
        MovieWriter writer;
        QString error;
        QVERIFY2(writer.open(path, {size, 25.0, q == 0 ? 1 : 100}, &error), qPrintable(error));
        for (int i = 0; i < 5; ++i)
            QVERIFY2(writer.write(testFrame(size, i), &error), qPrintable(error));
        QVERIFY2(writer.finish(&error), qPrintable(error));
        bytes[q] = QFileInfo(path).size();
        loss[q] = meanDifference(readMovie(path).first, testFrame(size, 0));
    }
    // Frames, size and rate are the same in both passes, so only the quality can make the
    // difference.
    QVERIFY2(bytes[0] < bytes[1], qPrintable(QStringLiteral("%1, %2").arg(bytes[0]).arg(bytes[1])));
    QVERIFY2(loss[0] > loss[1], qPrintable(QStringLiteral("%1, %2").arg(loss[0]).arg(loss[1])));
}

void tst_MovieWriter::nothingLeftBehind_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("MP4") << "turn.mp4";
    QTest::newRow("GIF") << "turn.gif";
    QTest::newRow("PNG sequence") << "turn.png";
}

void tst_MovieWriter::nothingLeftBehind()
{
    // A cancelled movie, or one whose writer goes before it is finished,
    // leaves no file; an older movie of that name stays as it was.
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QSize size(32, 32);
    // The writer lives inside the loop body. In the second pass nothing cancels it, so its
    // destructor has to clean up, and the folder is listed only after both writers are gone.
    for (const bool cancel : {true, false}) {
        MovieWriter writer;
        QString error;
        QVERIFY2(writer.open(path, {size, 25.0, 50}, &error), qPrintable(error));
        QVERIFY2(writer.write(testFrame(size, 0), &error), qPrintable(error));
        if (cancel)
            writer.cancel();
    }
    QCOMPARE(filesIn(dir.path()), QStringList());

    QFile older(dir.filePath(QStringLiteral("older.gif")));
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("an older movie");
    older.close();
    {
        // The inner block destroys the unfinished writer before the old file is read again.
        // Opening and writing a frame both succeed on the taken name, yet the old bytes must still
        // be there.
        MovieWriter writer;
        QString error;
        QVERIFY(writer.open(older.fileName(), {size, 25.0, 50}, &error));
        QVERIFY(writer.write(testFrame(size, 0), &error));
    }
    QVERIFY(older.open(QIODevice::ReadOnly));
    QCOMPARE(older.readAll(), QByteArray("an older movie"));
}

void tst_MovieWriter::refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown format")
        << "turn.avi" << QSize(32, 32) << 25.0
        << "unknown movie format \"avi\" (use .mp4, .webm, .gif or .png)";
    QTest::newRow("odd width, MP4")
        << "turn.mp4" << QSize(33, 32) << 25.0
        << "MP4 and WebM movies need an even width and height, not 33x32";
    QTest::newRow("no frame rate")
        << "turn.gif" << QSize(32, 32) << 0.0
        << "a movie needs a size and a frame rate above 0 and at most 1000";
    QTest::newRow("a folder that does not exist")
        << "missing/turn.mp4" << QSize(32, 32) << 25.0 << "";
}

void tst_MovieWriter::refusals()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(double, fps);
    QFETCH(QString, error);
    QTemporaryDir dir;
    MovieWriter writer;
    QString why;
    QVERIFY(!writer.open(dir.filePath(name), {size, fps, 75}, &why));
    QVERIFY(!why.isEmpty());
    // The row with the missing folder has no fixed text to compare; there any message will do.
    if (!error.isEmpty())
        QCOMPARE(why, error);
    // After a refused open the writer must turn down frames as well, even one of an ordinary size.
    QVERIFY(!writer.write(testFrame(QSize(32, 32), 0), &why));
    QCOMPARE(filesIn(dir.path()), QStringList());
}

void tst_MovieWriter::gifPaletteFollowsTheColours_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("colours"); // at most, in the palette
    QTest::addColumn<bool>("greys");  // every colour a grey
    QTest::addColumn<double>("loss"); // mean difference of the mapped image, at most

    // At 256 pixels wide, x is itself the grey level, so each level from 0 to 255 occurs equally
    // often.
    QImage ramp(256, 16, QImage::Format_RGB32);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x)
            ramp.setPixel(x, y, qRgb(x, x, x));
    // Six greys, a fixed palette's, lose 12 levels a pixel here.
    QTest::newRow("a grey ramp") << ramp << 64 << true << 2.0;
    QImage two(32, 32, QImage::Format_RGB32);
    two.fill(qRgb(10, 20, 30));
    QPainter(&two).fillRect(0, 0, 16, 32, QColor(200, 100, 50));
    // Two colours and no loss allowed: the palette must hold exactly these two.
    QTest::newRow("two colours") << two << 2 << false << 0.0;
    QTest::newRow("a gradient and a square") << testFrame(QSize(96, 64), 0) << 256 << false << 3.0;
}

void tst_MovieWriter::gifPaletteFollowsTheColours()
{
    QFETCH(QImage, image);
    QFETCH(int, colours);
    QFETCH(bool, greys);
    QFETCH(double, loss);
    GifPalette palette(image);
    QVERIFY(palette.size() >= 1 && palette.size() <= colours);
    for (int i = 0; i < palette.size(); ++i) {
        const QRgb c = palette.colours()[size_t(i)];
        if (greys)
            QVERIFY(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c));
    }
    // One byte per pixel with no padding between rows, which is why the image width is passed to
    // map as the row length.
    std::vector<unsigned char> indices(size_t(image.width() * image.height()));
    palette.map(image.convertToFormat(QImage::Format_RGB32), indices.data(), image.width());
    QImage mapped(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // In a 32 pixel wide image, the pixel at x 3, y 2 has its index at 2 * 32 + 3 = 67.
            const int index = indices[size_t(y * image.width() + x)];
            // Checked before the index is used to look up a colour, as an entry past the palette's
            // size means nothing.
            QVERIFY(index < palette.size());
            mapped.setPixel(x, y, palette.colours()[size_t(index)]);
        }
    const double got = meanDifference(mapped, image.convertToFormat(QImage::Format_RGB32));
    QVERIFY2(got <= loss, qPrintable(QString::number(got)));
}

// Painting shapes on a QImage needs no window system, so an application object without a GUI is
// enough.
QTEST_GUILESS_MAIN(tst_MovieWriter)
#include "tst_moviewriter.moc"
