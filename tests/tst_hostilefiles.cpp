#include "common/logcapture.h"
#include "volume/volumeloader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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

private:
    QTemporaryDir m_dir;
    long m_baselineKiB = 0;
};

namespace {

enum DataKind
{
    Regular,    // content written to the data file
    Sparse,     // a sparse file of 50 GB
    Fifo,       // a named pipe nobody writes to
    GzipBomb,   // 64 MiB of zeros, gzip-compressed to about 64 KB
    NoDataFile, // the description names something that exists already
    MetaFifo,   // the description itself is a named pipe
};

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
    deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    for (qint64 left = count; left >= 0; left -= zeros.size()) {
        const bool last = left <= zeros.size();
        s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        s.avail_in = uInt(last ? left : zeros.size());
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

QByteArray description(const QByteArray &body)
{
    return "[CaldrithVolume]\n" + body;
}

} // namespace

Q_DECLARE_METATYPE(DataKind)

void tst_HostileFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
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

    static const char typedWidth[] = "Metadata file $META: Width = \"@Variant(\0\0\0\x7f\0\0\0"
                                     "\x10)\" is not a whole number from 0 to 4294967295";
    const QByteArray eight = "Width=8\nHeight=8\nDepth=8\nDataFile=$DATA\n";
    const QByteArray voxels(512, '\x42');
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
    QTest::newRow("a folder as data") << description("Width=1\nHeight=1\nDepth=1\nDataFile=.\n")
                                      << "" << NoDataFile << QByteArray() << -1
                                      << "Volume data file \"$DIR/.\" is a directory, not a "
                                         "regular file";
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
    QTest::newRow("width beyond 32 bits")
        << description("Width=4294967337\nHeight=1\nDepth=1\nDataFile=$DATA\n") << "v.raw"
        << Regular << voxels << -1
        << "Metadata file $META: Width = \"4294967337\" is not a whole number from 0 to 4294967295";
    QTest::newRow("more voxels than one volume may have")
        << description("Type=ushort\nWidth=65536\nHeight=65536\nDepth=1\nDataFile=$DATA\n")
        << "v.raw" << Sparse << QByteArray() << -1
        << "Volume \"meta\" of 65536x65536x1 ushort voxels cannot be read: it needs more than the "
           "2147483583 bytes one volume may have";
    QTest::newRow("a pipe as the description")
        << QByteArray() << "" << MetaFifo << QByteArray() << -1
        << "Metadata file $META is a pipe, not a regular file";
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

    QTemporaryDir dir(m_dir.filePath(QStringLiteral("case-XXXXXX")));
    const QString metaPath = dir.filePath(QStringLiteral("meta.qzvolume"));
    const QString dataPath = dir.filePath(dataName);
    if (kind == MetaFifo) {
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

    VolumeLoader loader;
    LogCapture log;
    VolumeMetaData m{};
    QByteArray data;
    QString reason;
    if (loader.getMetadata(QFile(metaPath), m, &reason))
        data = loader.readVolume(m, VolumeLoader::CancelCheck(), &reason);

    QCOMPARE(data.size(), qMax(bytes, 0));
    const QStringList warnings = log.messages(QtWarningMsg);
    if (message.isEmpty()) {
        QCOMPARE(warnings, QStringList());
    } else {
        QVERIFY(!warnings.isEmpty());
        message.replace(QLatin1String("$META"), '"' + metaPath + '"')
            .replace(QLatin1String("$DATA"), '"' + dataPath + '"')
            .replace(QLatin1String("$DIR"), dir.path());
        QCOMPARE(warnings.first(), message);
    }
    QCOMPARE(reason, message); // what the user is told
    // Whatever the file holds, reading needs little more than the result.
    const long grownMiB = (peakResidentKiB() - m_baselineKiB) / 1024;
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
    VolumeMetaData m{};
    m.width = 1024;
    m.height = 1024;
    m.depth = 1;
    m.dataFile = path;
    int asked = 0;
    LogCapture log;
    QVERIFY(VolumeLoader().readVolume(m, [&] { return ++asked > 0; }).isNull());
    QCOMPARE(asked, 1);
    QCOMPARE(
        log.messages(QtWarningMsg),
        QStringList{QStringLiteral("Reading volume data file \"%1\" was cancelled").arg(path)});
}

QTEST_GUILESS_MAIN(tst_HostileFiles)
#include "tst_hostilefiles.moc"
