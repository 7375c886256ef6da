#include "common/logcapture.h"
#include "volume/volumeloader.h"
#include "volume/volumewriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

// Reading voxel files: raw and gzip, skipping, and every failure.
class tst_VolumeReader : public QObject
{
    Q_OBJECT

private slots:
    void readVolume_data();
    void readVolume();
    void directoryInPlaceOfFile();
    void missingFile();

private:
    QTemporaryDir m_dir;
};

namespace {

// Compressible but not trivial: large enough for many 16 KiB output pieces.
QByteArray payload(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = char((i / 64) % 7 * 30 + ((state >> 16) & 3));
    }
    return data;
}

QByteArray zlibWrapped(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(int(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(out.data()), &size,
              reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()), 6);
    out.resize(int(size));
    return out;
}

QByteArray rawDeflate(const QByteArray &data)
{
    z_stream s = {};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(data.size()))), Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(int(s.total_out));
    deflateEnd(&s);
    return out;
}

const QString dataError =
    QStringLiteral("zLib reported a data error. File is not in valid .gz format or is corrupted.");

enum Expectation
{
    Exact,
    Prefix
};

} // namespace

Q_DECLARE_METATYPE(Expectation)

void tst_VolumeReader::readVolume_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<quint32>("skipBytes");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<Expectation>("match");
    QTest::addColumn<QStringList>("warnings");

    const QByteArray small("\x00\x01\x02\x03\xfe\xff\x10\x20", 8);
    const QByteArray big = payload(300000);
    const QByteArray member = volumewriter::gzipCompress(big);
    const QByteArray none;
    const QStringList quiet;

    QTest::newRow("raw, bytes exact") << "a.raw" << small << 0u << small << Exact << quiet;
    QTest::newRow("raw, skip inside") << "a.raw" << small << 3u << small.mid(3) << Exact << quiet;
    QTest::newRow("raw, skip equal to length") << "a.raw" << small << 8u << none << Exact << quiet;
    QTest::newRow("raw, skip beyond length")
        << "a.raw" << small << 4000000000u << none << Exact << quiet;
    QTest::newRow("raw, empty file") << "a.raw" << none << 0u << none << Exact << quiet;
    QTest::newRow("raw, large") << "a.raw" << big << 0u << big << Exact << quiet;
    QTest::newRow("gzip, one member") << "a.gz" << member << 0u << big << Exact << quiet;
    QTest::newRow("gzip, skip inside decompressed data")
        << "a.raw.gz" << member << 100000u << big.mid(100000) << Exact << quiet;
    QTest::newRow("gzip, skip equal to length")
        << "a.gz" << member << quint32(big.size()) << none << Exact << quiet;
    QTest::newRow("gzip, skip beyond length")
        << "a.gz" << member << quint32(big.size() + 1) << none << Exact << quiet;
    QTest::newRow("gzip, two members give the first")
        << "a.gz" << member + volumewriter::gzipCompress(small) << 0u << big << Exact << quiet;
    QTest::newRow("gzip, followed by garbage")
        << "a.gz" << member + QByteArray("garbage after the member") << 0u << big << Exact << quiet;
    QTest::newRow("gzip, cut short gives the bytes so far")
        << "a.gz" << member.left(member.size() / 2) << 0u << big << Prefix << quiet;
    QTest::newRow("gzip, cut inside the header")
        << "a.gz" << member.left(5) << 0u << none << Exact << quiet;
    QTest::newRow("gzip, empty file") << "a.gz" << none << 0u << none << Exact << quiet;
    QTest::newRow("gzip, zlib-wrapped stream")
        << "a.gz" << zlibWrapped(big) << 0u << none << Exact << QStringList{dataError};
    QTest::newRow("gzip, raw deflate stream")
        << "a.gz" << rawDeflate(big) << 0u << none << Exact << QStringList{dataError};
    QTest::newRow("gzip, not compressed at all")
        << "a.gz" << big << 0u << none << Exact << QStringList{dataError};
    QTest::newRow("gzip, corrupt body") << "a.gz" << [&] {
        QByteArray c = member;
        for (int i = 20; i < 400; ++i)
            c[i] = char(c[i] ^ 0x5a);
        return c;
    }() << 0u << none << Exact << QStringList{dataError};
    QTest::newRow("upper-case GZ suffix is read raw")
        << "a.raw.GZ" << member << 0u << member << Exact << quiet;
    QTest::newRow("gz inside the name is read raw")
        << "a.gz.raw" << member << 0u << member << Exact << quiet;
}

void tst_VolumeReader::readVolume()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(quint32, skipBytes);
    QFETCH(QByteArray, expected);
    QFETCH(Expectation, match);
    QFETCH(QStringList, warnings);

    const QString path = m_dir.filePath(fileName);
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(content), qint64(content.size()));
    }
    VolumeMetaData m;
    m.dataFile = path;
    m.skipBytes = skipBytes;

    VolumeLoader loader;
    LogCapture log;
    const QByteArray data = loader.readVolume(m);
    if (match == Exact) {
        QCOMPARE(data.size(), expected.size());
        QVERIFY(data == expected);
    } else {
        QVERIFY(data.size() > 0);
        QVERIFY(data.size() < expected.size());
        QVERIFY(expected.startsWith(data));
    }
    QCOMPARE(log.messages(QtWarningMsg), warnings);

    // The one progress line names the branch that was taken.
    const bool gzip = fileName.endsWith(QLatin1String(".gz"));
    const QString progress = gzip ? QStringLiteral("Loading gzipped volume file  \"%1\"")
                                  : QStringLiteral("Loading raw volume file  \"%1\"");
    QCOMPARE(log.messages(QtDebugMsg), QStringList{progress.arg(path)});
}

void tst_VolumeReader::directoryInPlaceOfFile()
{
    const QString path = m_dir.filePath(QStringLiteral("folder.raw"));
    QVERIFY(QDir().mkpath(path));
    VolumeMetaData m;
    m.dataFile = path;
    m.skipBytes = 0;

    LogCapture log;
    QVERIFY(VolumeLoader().readVolume(m).isEmpty());
    const QStringList warnings = log.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first(),
             QStringLiteral("Could not open volume file  \"%1\" . Error:  \"file to open is a "
                            "directory\"")
                 .arg(path));
}

void tst_VolumeReader::missingFile()
{
    VolumeMetaData m;
    m.dataFile = m_dir.filePath(QStringLiteral("nowhere.raw"));
    m.skipBytes = 0;
    LogCapture log;
    QVERIFY(VolumeLoader().readVolume(m).isNull());
    QCOMPARE(
        log.messages(),
        QStringList{QStringLiteral("Volume data file  \"%1\"  does not exist.").arg(m.dataFile)});
}

QTEST_GUILESS_MAIN(tst_VolumeReader)
#include "tst_volumereader.moc"
