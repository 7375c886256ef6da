/*
 * Writes malformed, oversized or misnamed volume files into a temporary folder and loads each one
 * through VolumeLoader. The data tables give the file's content, the kind of file to create, the
 * bytes expected back and the message expected. hostile() covers Caldrith's own descriptions and
 * the data files they name, hostileFormats() covers DICOM, NRRD, MetaImage and NIfTI, and
 * cancelledRead() stops a load part way. Both table-driven load tests also compare the process's
 * peak memory with a baseline that initTestCase() takes before the first case.
 */
#include "common/dicombuilder.h"
#include "common/logcapture.h"
#include "volume/volumeloader.h"
#include "volume/volumewriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// Files made to hurt: each is refused with its reason or read within what
// its description promises, never hangs, and never takes much memory.
class tst_HostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostile_data();
    void hostile();
    void cancelledRead_data();
    void cancelledRead();
    void hostileFormats_data();
    void hostileFormats();

private:
    // Parent of the folders that the rows create; QTemporaryDir removes it with its content when
    // the test object goes.
    QTemporaryDir m_dir;
    // Peak memory before the first case. The peak never falls, so the growth measured later adds
    // up over the rows run so far.
    long m_baselineKiB = 0;
};

namespace {

// Selects what hostile() puts on disk for a row, since a pipe or a huge file can't be given as
// table content.
enum DataKind
{
    Regular,    // content written to the data file
    Sparse,     // a sparse file of 50 GB
    Fifo,       // a named pipe nobody writes to
    GzipBomb,   // 64 MiB of zeros, gzip-compressed to about 64 KB
    NoDataFile, // the description names something that exists already
    MetaFifo,   // the description itself is a named pipe
};

// On Linux ru_maxrss is in KiB and is a high-water mark: memory that was used and freed again
// still counts.
long peakResidentKiB()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One gzip member of count zero bytes, compressed in pieces so that making
// it does not itself need the memory the test watches.
QByteArray gzipOfZeros(qint64 count)
{
    z_stream s = {};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own.
    deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    // Each round feeds 1 MiB and the last feeds what is left with Z_FINISH. For 64 MiB that is 63
    // full pieces, then one of exactly 1 MiB, where left equals the piece size. A count of 0 still
    // gets one round, which writes a valid empty member.
    for (qint64 left = count; left >= 0; left -= zeros.size()) {
        const bool last = left <= zeros.size();
        s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        s.avail_in = uInt(last ? left : zeros.size());
        // A completely filled output buffer means deflate may hold more for this piece, so it is
        // called again until it leaves room.
        do {
            s.next_out = reinterpret_cast<Bytef *>(buffer);
            s.avail_out = sizeof buffer;
            deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, int(sizeof buffer - s.avail_out));
        } while (s.avail_out == 0);
        if (last)
            break;
    }
    deflateEnd(&s);
    return out;
}

// Header and voxels, as a load reads them; empty when either is refused.
QByteArray readThrough(const QString &path, VolumeMetaData &m, QString &reason)
{
    const VolumeLoader loader;
    // read() depends on the metadata that getMetadata() fills in, so it runs only after that
    // succeeds. Both write to the same reason, so the caller needn't know which step refused.
    return loader.getMetadata(QFile(path), m, &reason)
               ? loader.read(m, VolumeLoader::CancelCheck(), &reason)
               : QByteArray();
}

// Adds the group line that a description needs; the "no group" row passes its body without this
// helper.
QByteArray description(const QByteArray &body)
{
    return "[CaldrithVolume]\n" + body;
}

} // namespace

// Lets the enum travel through a QVariant as a table column. The macro has to stand outside any
// namespace and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(DataKind)

void tst_HostileFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Taken once Qt Test is running, so the memory of start-up isn't charged to the cases.
    m_baselineKiB = peakResidentKiB();
}

void tst_HostileFiles::hostile_data()
{
    QTest::addColumn<QByteArray>("metadata"); // "$DATA" stands for the data file's name
    QTest::addColumn<QString>("dataName");
    QTest::addColumn<DataKind>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("bytes");       // read on success; -1: refused
    QTest::addColumn<QString>("message"); // the first warning; "$META"/"$DATA" are quoted paths

    // Contains NUL bytes, so the row passes the length explicitly (sizeof minus the terminator); a
    // conversion from a plain C string would stop at the first of them.
    static const char typedWidth[] = "Metadata file $META: Width = \"@Variant(\0\0\0\x7f\0\0\0"
                                     "\x10)\" is not a whole number from 0 to 4294967295";
    // Gives no Type; the rows that load it expect 8 x 8 x 8 = 512 bytes, one per voxel.
    const QByteArray eight = "Width=8\nHeight=8\nDepth=8\nDataFile=$DATA\n";
    const QByteArray voxels(512, '\x42');
    // The doubled backslashes put the escapes into the file as text, while the expected message
    // holds the bytes they stand for. The value has to be reported as text and not be turned into
    // the number it encodes.
    QTest::newRow("typed value as a number")
        << description("Width=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x10)\nDataFile=$DATA\n") << "v.raw"
        << Regular << voxels << -1 << QString::fromLatin1(typedWidth, sizeof typedWidth - 1);
    QTest::newRow("typed values elsewhere stay text")
        << description(eight + "Source=@ByteArray(\\xff)\nAspectX=@Rect(0 0 1 1)\n") << "v.raw"
        << Regular << voxels << 512 << QString();
    QTest::newRow("endless device as data")
        << description("Width=8\nHeight=8\nDepth=8\nDataFile=/dev/zero\n") << "" << NoDataFile
        << QByteArray() << -1
        << "Volume data file \"/dev/zero\" is a character device, not a regular file";
    QTest::newRow("a pipe as data") << description(eight) << "pipe.raw" << Fifo << QByteArray()
                                    << -1 << "Volume data file $DATA is a pipe, not a regular file";
    // A relative DataFile is resolved against the description's folder, so "." becomes that folder
    // itself.
    QTest::newRow("a folder as data") << description("Width=1\nHeight=1\nDepth=1\nDataFile=.\n")
                                      << "" << NoDataFile << QByteArray() << -1
                                      << "Volume data file \"$DIR/.\" is a directory, not a "
                                         "regular file";
    // Succeeds without a warning: only the 512 promised bytes are wanted, however much more the
    // stream would give.
    QTest::newRow("gzip that inflates to far more than promised")
        << description(eight) << "bomb.raw.gz" << GzipBomb << QByteArray() << 512 << QString();
    QTest::newRow("sparse file far larger than promised")
        << description(eight) << "sparse.raw" << Sparse << QByteArray() << 512 << QString();
    QTest::newRow("data file named in UTF-8")
        << description("Width=8\nHeight=8\nDepth=8\nDataFile=d\xc3\xa4t\xc3\xa4 f\xc3\xafle.raw\n")
        << QStringLiteral("d\u00e4t\u00e4 f\u00efle.raw") << Regular << voxels << 512 << QString();
    QTest::newRow("unknown type")
        << description("Type=float\n" + eight) << "v.raw" << Regular << voxels << -1
        << "Metadata file $META: Type = \"float\" is not a voxel type Caldrith reads (uchar or "
           "ushort)";
    QTest::newRow("no group") << eight << "v.raw" << Regular << voxels << -1
                              << "Metadata file $META is not a Caldrith volume description: it has "
                                 "no [CaldrithVolume] group";
    // 4294967337 is 2^32 + 41. Cut to 32 bits it would become a width of 41, which the 512 bytes
    // of data could satisfy, so a wrapped value would load unnoticed.
    QTest::newRow("width beyond 32 bits")
        << description("Width=4294967337\nHeight=1\nDepth=1\nDataFile=$DATA\n") << "v.raw"
        << Regular << voxels << -1
        << "Metadata file $META: Width = \"4294967337\" is not a whole number from 0 to 4294967295";
    // Each side fits in 32 bits, but the volume needs 65536 x 65536 x 2 = 8589934592 bytes, and
    // the voxel count alone would wrap to 0 in 32 bits. The data file is a sparse one of 50 GB, so
    // a short file can't be the reason for the refusal.
    QTest::newRow("more voxels than one volume may have")
        << description("Type=ushort\nWidth=65536\nHeight=65536\nDepth=1\nDataFile=$DATA\n")
        << "v.raw" << Sparse << QByteArray() << -1
        << "Caldrith volume file $META describes 65536x65536x1 unsigned 16-bit voxels, more "
           "than the 2147483583 bytes one volume may have";
    QTest::newRow("a pipe as the description")
        << QByteArray() << "" << MetaFifo << QByteArray() << -1
        << "Metadata file $META is a pipe, not a regular file";
    // 2 << 20 is 2097152 bytes, twice the limit in the message, so the size alone is enough to
    // refuse it.
    QTest::newRow("a description that is not text but a huge file")
        << QByteArray(2 << 20, '[') << "" << NoDataFile << QByteArray() << -1
        << "Metadata file $META holds 2097152 bytes, more than the 1048576 a volume description "
           "may have";
}

void tst_HostileFiles::hostile()
{
    QFETCH(QByteArray, metadata);
    QFETCH(QString, dataName);
    QFETCH(DataKind, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, bytes);
    QFETCH(QString, message);

    // Each row gets its own folder, so the fixed name of the description can't collide, and pipes
    // and sparse files disappear when the row ends.
    QTemporaryDir dir(m_dir.filePath(QStringLiteral("case-XXXXXX")));
    const QString metaPath = dir.filePath(QStringLiteral("meta.qzvolume"));
    const QString dataPath = dir.filePath(dataName);
    if (kind == MetaFifo) {
        // Opening a pipe to read normally blocks until a writer appears, and none ever does. A
        // loader that opened it before checking its type would hang the test here.
        QCOMPARE(::mkfifo(QFile::encodeName(metaPath).constData(), 0600), 0);
    } else {
        QFile meta(metaPath);
        QVERIFY(meta.open(QIODevice::WriteOnly));
        meta.write(QByteArray(metadata).replace("$DATA", dataName.toUtf8()));
    }
    switch (kind) {
    case Regular: {
        QFile data(dataPath);
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(content);
        break;
    }
    case Sparse: {
        QFile data(dataPath);
        QVERIFY(data.open(QIODevice::WriteOnly));
        // Growing an empty file leaves a hole, which takes almost no disk space on a file system
        // with sparse files.
        QVERIFY(data.resize(50LL * 1000 * 1000 * 1000));
        break;
    }
    case Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(dataPath).constData(), 0600), 0);
        break;
    case GzipBomb: {
        QFile data(dataPath);
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(gzipOfZeros(64 << 20));
        break;
    }
    case NoDataFile:
    case MetaFifo:
        break;
    }

    // Starts after the files are made, so it holds only what the load itself logs.
    LogCapture log;
    VolumeMetaData m{};
    QString reason;
    const QByteArray data = readThrough(metaPath, m, reason);

    // A refused load returns an empty array, so -1 in the table becomes an expected size of 0.
    QCOMPARE(data.size(), qMax(bytes, 0));
    const QStringList warnings = log.messages(QtWarningMsg);
    if (message.isEmpty()) {
        QCOMPARE(warnings, QStringList());
    } else {
        QVERIFY(!warnings.isEmpty());
        // $META and $DATA bring their own quotes, while $DIR doesn't because it stands inside a
        // quoted path. Only the first warning is compared; a refused load may log more.
        message.replace(QLatin1String("$META"), '"' + metaPath + '"')
            .replace(QLatin1String("$DATA"), '"' + dataPath + '"')
            .replace(QLatin1String("$DIR"), dir.path());
        QCOMPARE(warnings.first(), message);
    }
    QCOMPARE(reason, message); // what the user is told
    // Whatever the file holds, reading needs little more than the result.
    const long grownMiB = (peakResidentKiB() - m_baselineKiB) / 1024;
    // The limit lies below the 64 MiB of the gzip bomb, so holding all of its inflated content at
    // once would exceed it.
    QVERIFY2(grownMiB < 48, qPrintable(QStringLiteral("peak memory grew by %1 MiB").arg(grownMiB)));
}

void tst_HostileFiles::cancelledRead_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("raw") << "c.raw";
    QTest::newRow("gzip") << "c.raw.gz";
}

void tst_HostileFiles::cancelledRead()
{
    QFETCH(QString, fileName);
    const QString path = m_dir.filePath(fileName);
    {
        QFile data(path);
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(fileName.endsWith(QLatin1String(".gz")) ? gzipOfZeros(1 << 20)
                                                           : QByteArray(1 << 20, '\0'));
    }
    // The metadata is filled in by hand because no description is involved. 1024 x 1024 x 1 equals
    // the 1 << 20 bytes in the file, so the data isn't short and the cancellation is what ends the
    // read.
    VolumeMetaData m{};
    m.width = 1024;
    m.height = 1024;
    m.depth = 1;
    m.dataFile = path;
    int asked = 0;
    LogCapture log;
    // The callback says stop the first time it is asked. A count of exactly 1 shows that the read
    // does ask, and that it doesn't go on asking after a yes.
    QVERIFY(VolumeLoader().readVolume(m, [&] { return ++asked > 0; }).isNull());
    QCOMPARE(asked, 1);
    QCOMPARE(
        log.messages(QtWarningMsg),
        QStringList{QStringLiteral("Reading volume data file \"%1\" was cancelled").arg(path)});
}

namespace {

// A NIfTI-1 header of 2x2x2 unsigned 8-bit voxels, little-endian, with
// vox_offset and dim[0] as given, and extension bytes (after the 4-byte
// extender) when given; the voxels follow at 352 plus the extension.
QByteArray nifti(float voxOffset, qint16 dims = 3, const QByteArray &extension = QByteArray())
{
    char header[348] = {};
    // The fields are written by byte offset; memcpy works at any alignment and keeps the host's
    // byte order.
    const auto put32 = [&](int offset, qint32 v) { std::memcpy(header + offset, &v, 4); };
    const auto put16 = [&](int offset, qint16 v) { std::memcpy(header + offset, &v, 2); };
    const auto putF = [&](int offset, float v) { std::memcpy(header + offset, &v, 4); };
    // The header begins with its own length, by which readers recognise the format and its byte
    // order.
    put32(0, 348);
    // dim[0] holds the number of dimensions, and the sizes follow in dim[1] to dim[3] at offsets
    // 42, 44 and 46.
    put16(40, dims);
    for (int i = 1; i <= 3; ++i)
        put16(40 + 2 * i, 2);
    put16(70, 2); // DT_UINT8
    put16(72, 8);
    for (int i = 0; i < 4; ++i)
        putF(76 + 4 * i, 1.0f);
    putF(108, voxOffset);
    // The magic "n+1" says that the voxels are in the same file as the header.
    std::memcpy(header + 344, "n+1\0", 4);
    QByteArray out(header, sizeof header);
    // A first extender byte of 1 announces an extension. Without one the voxels start at 348 + 4 =
    // 352; with the 16-byte extension used below they start at 368.
    out += extension.isEmpty() ? QByteArray(4, '\0') : QByteArray("\1\0\0\0", 4) + extension;
    return out + QByteArray(8, '\x20');
}

// A DICOM image's attributes, 8-bit unsigned, with the given pixel element.
DicomBuilder dicomImage(int columns, int rows, const QByteArray &frames,
                        const QByteArray &syntax = "1.2.840.10008.1.2.1")
{
    // The builder is returned without pixel data: the caller adds it with pixels() or fragments()
    // and then calls file(). That lets a row promise one size and deliver another.
    DicomBuilder b(syntax);
    b.text(0x0008, 0x0060, "CS", QStringLiteral("OT"))
        .text(0x0020, 0x000e, "UI", QStringLiteral("1.2.3"));
    b.us(0x0028, 0x0002, 1);
    // The frame count is passed as text, as DICOM stores it, so a row can give "1e20". An empty
    // value leaves the element out.
    if (!frames.isEmpty())
        b.text(0x0028, 0x0008, "IS", QString::fromLatin1(frames));
    // Rows come before columns here, the reverse of the parameters, because the tags are written
    // in ascending order.
    return b.us(0x0028, 0x0010, quint16(rows))
        .us(0x0028, 0x0011, quint16(columns))
        .us(0x0028, 0x0100, 8)
        .us(0x0028, 0x0101, 8)
        .us(0x0028, 0x0103, 0);
}

enum FormatKind
{
    File,           // content written to the file opened
    PipeFile,       // the file opened is a named pipe
    FolderWithPipe, // a folder of one image (content) and a pipe named .dcm
};

} // namespace

// Needed for the FormatKind column, for the same reason as DataKind above.
Q_DECLARE_METATYPE(FormatKind)

void tst_HostileFiles::hostileFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<FormatKind>("kind");
    QTest::addColumn<int>("bytes");       // read; -1: refused
    QTest::addColumn<QString>("message"); // part of the reason (refused) or of a warning

    // DICOM: pixel data decoded out of the process, never more than it holds.
    const QByteArray jpeg = "1.2.840.10008.1.2.4.50";
    // The fragment opens with real JPEG markers (FF D8, FF E0) and goes on with filler, so it
    // looks like an image until it is decoded.
    QTest::newRow("DICOM whose JPEG fragment ends the codec")
        << "jpeg.dcm"
        << dicomImage(8, 8, {}, jpeg)
               .fragments({QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(400, '\x5a')})
               .file()
        << File << -1 << "the DICOM decoder failed on";
    QTest::newRow("DICOM pixel data shorter than its rows and columns")
        << "short.dcm" << dicomImage(16, 16, {}).pixels(QByteArray(64, '\1')).file() << File << -1
        << "holds 64 bytes of pixel data where its 16x16 pixels need 256";
    // 65535 x 32767 = 2147385345 bytes is still under the 2147483583 one volume may have. The size
    // limit therefore lets it pass, and the comparison with the 2 bytes present has to refuse it
    // before anything that large is allocated.
    QTest::newRow("DICOM of 65535x32767 pixels in 200 bytes")
        << "huge.dcm" << dicomImage(65535, 32767, {}).pixels(QByteArray(2, '\1')).file() << File
        << -1 << "holds 2 bytes of pixel data where its 65535x32767 pixels need 2147385345";
    QTest::newRow("DICOM of 2147483000 frames of one pixel")
        << "frames.dcm" << dicomImage(1, 1, "2147483000").pixels(QByteArray(2, '\1')).file() << File
        << -1 << "pixels in 2147483000 frames need 2147483000";
    QTest::newRow("DICOM with 1e20 frames")
        << "e20.dcm" << dicomImage(1, 1, "1e20").pixels(QByteArray(2, '\1')).file() << File << -1
        << "Number of Frames = \"1e20\" is not a count of frames";
    // Rows is written as decimal text instead of the usual 16-bit integer, which is how a value
    // far beyond 65535 can get in.
    QTest::newRow("DICOM rows written as the text 1e20")
        << "rows.dcm"
        << DicomBuilder()
               .text(0x0020, 0x000e, "UI", QStringLiteral("1.2.3"))
               .text(0x0028, 0x0010, "DS", QStringLiteral("1e20"))
               .us(0x0028, 0x0011, 2)
               .us(0x0028, 0x0100, 8)
               .pixels(QByteArray(4, '\1'))
               .file()
        << File << -1 << "its images have 1e+20 rows and 2 columns";
    // 1e300 fits a double but not a float, whose largest value is about 3.4e38. The image must
    // still load, and without a warning.
    QTest::newRow("DICOM pixel spacing beyond a float")
        << "spacing.dcm"
        << dicomImage(2, 2, {})
               .text(0x0028, 0x0030, "DS", QStringLiteral("1e300\\1e300"))
               .pixels(QByteArray(4, '\1'))
               .file()
        << File << 4 << QString();
    QTest::newRow("DICOM deflated")
        << "deflated.dcm" << DicomBuilder("1.2.840.10008.1.2.1.99").raw("xx").file() << File << -1
        << "deflated";
    QTest::newRow("a pipe named .nii")
        << "pipe.nii" << QByteArray() << PipeFile << -1 << "is a pipe, not a regular file";
    // The name is empty because the folder itself is opened. The 4 bytes are the 2x2 image; the
    // pipe must be passed over without blocking or a warning.
    QTest::newRow("a pipe named .dcm beside an image")
        << "" << dicomImage(2, 2, {}).pixels(QByteArray(4, '\1')).file() << FolderWithPipe << 4
        << QString();

    // Numbers from headers that meet sizes.
    const QByteArray nrrd = "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 2 2 2\nencoding: raw\n";
    // 2^63-1 is the largest signed 64-bit value, so adding the header's length or the 8 voxel
    // bytes to it would overflow.
    QTest::newRow("NRRD byte skip of 2^63-1")
        << "skip.nrrd" << nrrd + "byte skip: 9223372036854775807\n\n" + QByteArray(8, '\1') << File
        << -1 << "byte skip: \"9223372036854775807\" reaches past the end of any file";
    QTest::newRow("NRRD byte skip of 2^62")
        << "skip62.nrrd" << nrrd + "byte skip: 4611686018427387904\n\n" + QByteArray(8, '\1')
        << File << -1 << "no more than the 4611686018427387";
    QTest::newRow("MetaImage HeaderSize of 2^63-1")
        << "header.mha"
        << QByteArray("NDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\nHeaderSize = "
                      "9223372036854775807\nElementDataFile = LOCAL\n") +
               QByteArray(8, '\1')
        << File << -1 << "HeaderSize = \"9223372036854775807\" reaches past the end of any file";
    // The sizes promise 10^9 bytes, which is within the limit for one volume, but the stream
    // inflates to only 1 MiB. The message has to give the count really found.
    QTest::newRow("NRRD gzip promising a billion voxels")
        << "bomb.nrrd"
        << QByteArray("NRRD0004\ntype: uint8\ndimension: 3\nsizes: 1000 1000 1000\n"
                      "encoding: gzip\n\n") +
               volumewriter::gzipCompress(QByteArray(1 << 20, '\0'))
        << File << -1 << "inflates to 1048576 bytes";
    // 1.1 billion voxels would fit at one byte each, but signed 8-bit values are widened to 16
    // bits, and 2200000000 bytes is over the limit. The file has no voxels at all, so the header
    // alone must lead to the refusal.
    QTest::newRow("NRRD of signed 8-bit 1100x1000x1000")
        << "int8.nrrd"
        << QByteArray("NRRD0004\ntype: int8\ndimension: 3\nsizes: 1100 1000 1000\n"
                      "encoding: raw\n\n")
        << File << -1 << "need 2200000000 bytes once mapped onto 16 bits";

    // NIfTI: the header alone, never its extensions.
    QByteArray extension(16, '\0');
    // The extension's size field claims 2147483632 bytes although only 16 are there. The row
    // expects the 8 voxels at offset 368, so the claim must not steer the read.
    const qint32 claimed = 0x7ffffff0, code = 4;
    std::memcpy(extension.data(), &claimed, 4);
    std::memcpy(extension.data() + 4, &code, 4);
    QTest::newRow("NIfTI gzip whose extension claims 2 GB")
        << "extension.nii.gz" << volumewriter::gzipCompress(nifti(368.0f, 3, extension)) << File
        << 8 << QString();
    // Every ordered comparison with NaN is false, so a test such as "offset < 348" alone wouldn't
    // catch it.
    QTest::newRow("NIfTI vox_offset not a number")
        << "nan.nii" << nifti(std::nanf("")) << File << -1
        << "(vox_offset), which is not a byte past its 348-byte header";
    QTest::newRow("NIfTI vox_offset negative")
        << "negative.nii" << nifti(-1.0f) << File << -1 << "at byte -1 (vox_offset)";
    // 1e30 is far beyond a 64-bit integer, and converting such a float is undefined in C++, so the
    // range has to be checked on the float.
    QTest::newRow("NIfTI vox_offset 1e30")
        << "far.nii" << nifti(1e30f) << File << -1 << "at byte 1e+30 (vox_offset)";
    QTest::newRow("NIfTI vox_offset inside the header")
        << "inside.nii" << nifti(100.0f) << File << -1 << "at byte 100 (vox_offset)";
    // The offset of 352 is valid here, which leaves the dimension count as the reason for the
    // refusal.
    QTest::newRow("NIfTI dim[0] of 0")
        << "flat.nii" << nifti(352.0f, 0) << File << -1 << "has 0 dimensions (dim[0])";

    // Known by content, whatever the name says.
    QTest::newRow("NIfTI without a suffix") << "brain" << nifti(352.0f) << File << 8 << QString();
    QTest::newRow("NRRD named .dat")
        << "volume.dat" << nrrd + "\n" + QByteArray(8, '\1') << File << 8 << QString();
    QTest::newRow("MetaImage named .txt")
        << "volume.txt"
        << QByteArray("ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementType = "
                      "MET_UCHAR\nElementDataFile = LOCAL\n") +
               QByteArray(8, '\1')
        << File << 8 << QString();
    // The length is given because the bytes contain NULs, at which a plain C string would end.
    QTest::newRow("a PNG without a suffix")
        << "picture" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << File << -1
        << "is not a volume file Caldrith reads (it looks like a PNG image)";
    QTest::newRow("a PDF named .nrrd") << "paper.nrrd" << QByteArray("%PDF-1.7\n%\xe2\xe3\n")
                                       << File << -1 << "(it looks like a PDF document)";
    QTest::newRow("a ZIP named .dcm") << "archive.dcm" << QByteArray("PK\x03\x04\x14\0\0\0", 8)
                                      << File << -1 << "(it looks like a ZIP archive)";
    // About 800 KB of header in 2000 unknown fields, which must neither fail the load nor flood
    // the log. The expected summary counts 1992 more, so 2000 - 1992 = 8 fields come before it.
    QByteArray manyFields = nrrd;
    for (int i = 0; i < 2000; ++i)
        manyFields += QByteArray(400, char('a' + i % 26)) + ": x\n";
    QTest::newRow("NRRD with 2000 long fields that are not NRRD's")
        << "fields.nrrd" << manyFields + "\n" + QByteArray(8, '\1') << File << 8
        << "1992 more fields that are not NRRD's";
    QTest::newRow("NRRD field misspelt")
        << "typo.nrrd" << nrrd + "spacing: 4 4 4\n\n" + QByteArray(8, '\1') << File << 8
        << "NRRD field \"spacing\" is not a NRRD field; did you mean \"spacings\"?";
}

void tst_HostileFiles::hostileFormats()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(FormatKind, kind);
    QFETCH(int, bytes);
    QFETCH(QString, message);

    QTemporaryDir dir(m_dir.filePath(QStringLiteral("format-XXXXXX")));
    QString path = dir.filePath(name);
    switch (kind) {
    case File: {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        break;
    }
    case PipeFile:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case FolderWithPipe: {
        QFile f(dir.filePath(QStringLiteral("image.dcm")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        QCOMPARE(
            ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.dcm"))).constData(), 0600),
            0);
        // The loader is given the folder, not the image in it.
        path = dir.path();
        break;
    }
    }

    LogCapture log;
    VolumeMetaData m{};
    QString reason;
    const QByteArray data = readThrough(path, m, reason);
    QCOMPARE(data.size(), qMax(bytes, 0));
    const QStringList warnings = log.messages(QtWarningMsg);
    // Three outcomes: a refused file must give the reason and log a warning; a file read with a
    // message must have it in the log and in the notes; a file read without one must log no
    // warning.
    if (bytes < 0) {
        QVERIFY2(reason.contains(message), qPrintable(reason));
        QVERIFY(!warnings.isEmpty()); // the log says it too
    } else if (!message.isEmpty()) {
        QVERIFY2(warnings.join(QLatin1Char('\n')).contains(message),
                 qPrintable(warnings.join(QLatin1Char('\n'))));
        // The notes are searched only for the part before "; did", so the spelling suggestion is
        // required in the log alone. For the misspelt field that leaves: NRRD field "spacing" is
        // not a NRRD field. Messages without "; did" are compared whole.
        QVERIFY2(m.notes.join(QLatin1Char('\n'))
                     .contains(message.section(QStringLiteral("; did"), 0, 0)),
                 qPrintable(m.notes.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(warnings, QStringList());
    }
    // Whatever the header claims, reading needs little more than the result.
    const long grownMiB = (peakResidentKiB() - m_baselineKiB) / 1024;
    // The baseline is still the one from initTestCase(), so growth caused by the earlier tests
    // counts towards this limit too.
    QVERIFY2(grownMiB < 48, qPrintable(QStringLiteral("peak memory grew by %1 MiB").arg(grownMiB)));
}

QTEST_GUILESS_MAIN(tst_HostileFiles)
#include "tst_hostilefiles.moc"
