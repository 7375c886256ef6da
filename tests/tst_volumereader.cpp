/*
 * Drives VolumeLoader::readVolume with files it writes itself and checks the returned bytes, the
 * warnings, the reason handed back and the progress line. readVolume_data builds a table of file
 * contents, skips and promised sizes with the expected outcome, and Qt Test runs readVolume once
 * for each row. Each run writes its content into the shared temporary directory before loading it.
 * A directory and a missing path have no content to write, so they have test functions of their
 * own. Valid gzip input comes from volumewriter::gzipCompress, while the helpers here make the
 * zlib and raw deflate streams that must be turned down.
 */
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
    // Removed with its contents when the test object is destroyed. Rows reuse names such as a.raw,
    // so a file lasts only until the next row of that name.
    QTemporaryDir m_dir;
};

namespace {

// Compressible but not trivial: large enough for many 16 KiB output pieces.
QByteArray payload(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    // The fixed seed makes the bytes the same on each run.
    quint32 state = 12345;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Each run of 64 bytes sits on one of seven levels, 0 to 180 in steps of 30, plus two
        // pseudo-random bits: bytes 0 to 63 lie in 0..3, bytes 64 to 127 in 30..33.
        data[i] = char((i / 64) % 7 * 30 + ((state >> 16) & 3));
    }
    return data;
}

QByteArray zlibWrapped(const QByteArray &data)
{
    // The bound covers the worst case. compress2 then overwrites size with the length really used,
    // and the resize cuts off the rest.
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
    // Negative window bits ask zlib for a bare deflate stream, with neither header nor checksum.
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // With deflateBound's worst case as room, one deflate call with Z_FINISH completes the stream,
    // so no loop is needed.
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

} // namespace

void tst_VolumeReader::readVolume_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<quint32>("skipBytes");
    QTest::addColumn<quint32>("voxels"); // the description promises voxels x 1 x 1 bytes
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("warnings"); // beginnings; "$FILE" is the quoted path

    const QByteArray small("\x00\x01\x02\x03\xfe\xff\x10\x20", 8);
    const QByteArray big = payload(300000);
    const quint32 bigSize = quint32(big.size());
    const QByteArray member = volumewriter::gzipCompress(big);
    const QByteArray none;
    const QStringList quiet;
    // Each arg call fills the lowest marker left wherever it occurs, so the last one fills both
    // %3. $FILE stays in the text because the path is known only in readVolume.
    const auto holds = [](int count, quint32 skip, quint32 voxels) {
        return QStringList{QStringLiteral("Volume data file $FILE holds %1 bytes after skipping "
                                          "%2, but %3x1x1 uchar voxels need %3 bytes")
                               .arg(count)
                               .arg(skip)
                               .arg(voxels)};
    };
    // The text fixes the skip at 0, so this serves only rows that skip nothing.
    const auto inflates = [](const QString &count, quint32 voxels) {
        return QStringList{QStringLiteral("Volume data file $FILE inflates to %1 bytes after "
                                          "skipping 0, but %2x1x1 uchar voxels need %2 bytes")
                               .arg(count)
                               .arg(voxels)};
    };
    const auto skipsAll = [](const char *verb, int count, quint32 skip) {
        return QStringList{QStringLiteral("Volume data file $FILE %1 %2 bytes, no more than the %3 "
                                          "bytes to skip (SkipBytes)")
                               .arg(QLatin1String(verb))
                               .arg(count)
                               .arg(skip)};
    };

    QTest::newRow("raw, bytes exact") << "a.raw" << small << 0u << 8u << small << quiet;
    QTest::newRow("raw, skip inside") << "a.raw" << small << 3u << 5u << small.mid(3) << quiet;
    QTest::newRow("raw, longer file: the tail is not read")
        << "a.raw" << small << 2u << 4u << small.mid(2, 4) << quiet;
    QTest::newRow("raw, shorter than promised")
        << "a.raw" << small << 0u << 9u << none << holds(8, 0, 9);
    // The file has the 8 bytes promised, but 8 - 3 = 5 remain after the skip, and the warning
    // counts those.
    QTest::newRow("raw, shorter after skipping")
        << "a.raw" << small << 3u << 8u << none << holds(5, 3, 8);
    // A skip that leaves nothing has its own message, which gives the full length 8 instead of the
    // remainder 0.
    QTest::newRow("raw, skip equal to length")
        << "a.raw" << small << 8u << 1u << none << skipsAll("holds", 8, 8);
    // This skip fits in quint32 but is above 2147483647, so handling it as a signed 32-bit number
    // would make it negative.
    QTest::newRow("raw, skip beyond length")
        << "a.raw" << small << 4000000000u << 1u << none << skipsAll("holds", 8, 4000000000u);
    // With nothing to skip, an empty file counts as too short, not as wholly skipped.
    QTest::newRow("raw, empty file") << "a.raw" << none << 0u << 1u << none << holds(0, 0, 1);
    QTest::newRow("raw, large") << "a.raw" << big << 0u << bigSize << big << quiet;
    QTest::newRow("no voxels promised")
        << "a.raw" << small << 0u << 0u << none
        << QStringList{"Volume \"\" of 0x1x1 uchar voxels cannot be read: it has no voxels"};
    QTest::newRow("gzip, one member") << "a.gz" << member << 0u << bigSize << big << quiet;
    // The skip counts decompressed bytes: 300000 - 100000 = 200000 are left to return.
    QTest::newRow("gzip, skip inside decompressed data")
        << "a.raw.gz" << member << 100000u << bigSize - 100000 << big.mid(100000) << quiet;
    QTest::newRow("gzip, inflation stops at what is promised")
        << "a.gz" << member << 1000u << 5000u << big.mid(1000, 5000) << quiet;
    QTest::newRow("gzip, skip equal to length") << "a.gz" << member << bigSize << 1u << none
                                                << skipsAll("inflates to", big.size(), bigSize);
    QTest::newRow("gzip, skip beyond length") << "a.gz" << member << bigSize + 1 << 1u << none
                                              << skipsAll("inflates to", big.size(), bigSize + 1);
    QTest::newRow("gzip, two members give the first")
        << "a.gz" << member + volumewriter::gzipCompress(small) << 0u << bigSize << big << quiet;
    // The second member holds exactly the 8 missing bytes. Reading on into it would satisfy the
    // request, so a count of 300000 shows that reading ended with the first.
    QTest::newRow("gzip, a second member is not read")
        << "a.gz" << member + volumewriter::gzipCompress(small) << 0u << bigSize + 8 << none
        << inflates(QString::number(bigSize), bigSize + 8);
    QTest::newRow("gzip, followed by garbage")
        << "a.gz" << member + QByteArray("garbage after the member") << 0u << bigSize << big
        << quiet;
    // The expected text stops before the count, since what half a stream yields depends on how it
    // was compressed.
    QTest::newRow("gzip, cut short") << "a.gz" << member.left(member.size() / 2) << 0u << bigSize
                                     << none << QStringList{"Volume data file $FILE inflates to "};
    // A gzip header takes at least 10 bytes, so 5 yield no data. Input that runs out is reported
    // as a shortage, not as a data error.
    QTest::newRow("gzip, cut inside the header")
        << "a.gz" << member.left(5) << 0u << bigSize << none << inflates("0", bigSize);
    QTest::newRow("gzip, empty file") << "a.gz" << none << 0u << 1u << none << inflates("0", 1);
    QTest::newRow("gzip, zlib-wrapped stream")
        << "a.gz" << zlibWrapped(big) << 0u << bigSize << none << QStringList{dataError};
    QTest::newRow("gzip, raw deflate stream")
        << "a.gz" << rawDeflate(big) << 0u << bigSize << none << QStringList{dataError};
    QTest::newRow("gzip, not compressed at all")
        << "a.gz" << big << 0u << bigSize << none << QStringList{dataError};
    // The first 20 bytes, with gzip's fixed 10-byte header, stay intact, so the error arises after
    // that header has been accepted.
    QTest::newRow("gzip, corrupt body") << "a.gz" << [&] {
        QByteArray c = member;
        for (int i = 20; i < 400; ++i)
            c[i] = char(c[i] ^ 0x5a);
        return c;
    }() << 0u << bigSize << none << QStringList{dataError};
    // The suffix test is case-sensitive, so the compressed bytes come back unchanged and the
    // promised size is the compressed one.
    QTest::newRow("upper-case GZ suffix is read raw")
        << "a.raw.GZ" << member << 0u << quint32(member.size()) << member << quiet;
    QTest::newRow("gz inside the name is read raw")
        << "a.gz.raw" << member << 0u << quint32(member.size()) << member << quiet;
}

void tst_VolumeReader::readVolume()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(quint32, skipBytes);
    QFETCH(quint32, voxels);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, warnings);

    const QString path = m_dir.filePath(fileName);
    {
        // The inner scope closes the file, and so flushes it, before the loader opens it.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(content), qint64(content.size()));
    }
    VolumeMetaData m{};
    m.type = UCHAR;
    m.width = voxels;
    m.height = 1;
    m.depth = 1;
    m.dataFile = path;
    m.skipBytes = skipBytes;

    VolumeLoader loader;
    LogCapture log;
    QString reason;
    const QByteArray data = loader.readVolume(m, VolumeLoader::CancelCheck(), &reason);
    QCOMPARE(data.size(), expected.size());
    QVERIFY(data == expected);
    const QStringList got = log.messages(QtWarningMsg);
    // The loop indexes warnings by positions in got, so the counts must agree first.
    QCOMPARE(got.size(), warnings.size());
    for (int i = 0; i < got.size(); ++i) {
        const QString want = QString(warnings[i]).replace("$FILE", '"' + path + '"');
        QVERIFY2(got[i].startsWith(want), qPrintable(got[i] + "\n does not start with\n" + want));
    }
    // The caller learns why, in the log's words (the zlib message keeps its
    // specified log text and names the file for the user).
    QCOMPARE(reason.isEmpty(), warnings.isEmpty());
    // For data errors the reason is only checked to be non-empty. Elsewhere it must equal the
    // whole logged warning, not just its beginning.
    if (!warnings.isEmpty() && warnings.first() != dataError)
        QCOMPARE(reason, got.first());

    // The one progress line names the branch that was taken.
    if (voxels == 0)
        return; // refused before the file is opened
    const bool gzip = fileName.endsWith(QLatin1String(".gz"));
    const QString progress = gzip ? QStringLiteral("Loading gzipped volume file  \"%1\"")
                                  : QStringLiteral("Loading raw volume file  \"%1\"");
    QCOMPARE(log.messages(QtDebugMsg), QStringList{progress.arg(path)});
}

void tst_VolumeReader::directoryInPlaceOfFile()
{
    const QString path = m_dir.filePath(QStringLiteral("folder.raw"));
    QVERIFY(QDir().mkpath(path));
    VolumeMetaData m{};
    m.width = m.height = m.depth = 1;
    m.dataFile = path;

    LogCapture log;
    QVERIFY(VolumeLoader().readVolume(m).isEmpty());
    QCOMPARE(
        log.messages(QtWarningMsg),
        QStringList{QStringLiteral("Volume data file \"%1\" is a directory, not a regular file")
                        .arg(path)});
}

void tst_VolumeReader::missingFile()
{
    VolumeMetaData m{};
    m.width = m.height = m.depth = 1;
    m.dataFile = m_dir.filePath(QStringLiteral("nowhere.raw"));
    LogCapture log;
    QVERIFY(VolumeLoader().readVolume(m).isNull());
    // Without a type filter this also shows that no progress line is logged for a missing file.
    QCOMPARE(
        log.messages(),
        QStringList{QStringLiteral("Volume data file  \"%1\"  does not exist.").arg(m.dataFile)});
}

QTEST_GUILESS_MAIN(tst_VolumeReader)
#include "tst_volumereader.moc"
