#include "common/logcapture.h"
#include "volume/volumeloader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(VolumeDataType)

// Reading .qzvolume files: every key, default, conversion and warning.
class tst_VolumeMetaData : public QObject
{
    Q_OBJECT

private slots:
    void getMetadata_data();
    void getMetadata();
    void missingFileLeavesRecordUntouched();
    void logForm();
    void typeNames();

private:
    QTemporaryDir m_dir;
};

static QByteArray group(const QByteArray &body)
{
    return "[CaldrithVolume]\n" + body;
}

void tst_VolumeMetaData::getMetadata_data()
{
    QTest::addColumn<QString>("fileName"); // relative to the temporary folder
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<VolumeDataType>("type");
    QTest::addColumn<int>("actualbits");
    QTest::addColumn<quint32>("width");
    QTest::addColumn<quint32>("height");
    QTest::addColumn<quint32>("depth");
    QTest::addColumn<float>("aspectX");
    QTest::addColumn<quint32>("skipBytes");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("dataFile"); // "$DIR" stands for the metadata file's folder
    QTest::addColumn<bool>("groupWarning");

    const QString unknown = QStringLiteral("Unknown source");
    QTest::newRow("complete")
        << "meta/head.qzvolume"
        << group("Type=ushort\nWidth=113\nHeight=97\nDepth=71\nAspectX=1.5\nAspectY=2\n"
                 "AspectZ=3\nSkipBytes=64\nSource=https://example.org/head\nActualBits=12\n"
                 "DataFile=head.raw.gz\n")
        << "head" << USHORT << 12 << 113u << 97u << 71u << 1.5f << 64u << "https://example.org/head"
        << "$DIR/head.raw.gz" << false;
    QTest::newRow("group under another name")
        << "other.qzvolume" << QByteArray("[Volume]\nType=ushort\nWidth=5\nDataFile=x.raw\n")
        << "other" << UCHAR << 0 << 0u << 0u << 0u << 0.0f << 0u << unknown << "$DIR" << true;
    QTest::newRow("no group at all")
        << "plain.qzvolume" << QByteArray("Type=ushort\nWidth=5\n") << "plain" << UCHAR << 0 << 0u
        << 0u << 0u << 0.0f << 0u << unknown << "$DIR" << true;
    QTest::newRow("group name is case-sensitive")
        << "lower.qzvolume" << QByteArray("[caldrithvolume]\nWidth=5\n") << "lower" << UCHAR << 0
        << 0u << 0u << 0u << 0.0f << 0u << unknown << "$DIR" << true;
    // QSettings does not list a group without keys.
    QTest::newRow("empty group counts as missing")
        << "empty.qzvolume" << group("") << "empty" << UCHAR << 0 << 0u << 0u << 0u << 0.0f << 0u
        << unknown << "$DIR" << true;

    struct TypeCase
    {
        const char *tag;
        QByteArray value;
        VolumeDataType type;
    };
    const TypeCase types[] = {
        {"Type USHORT", "USHORT", USHORT},
        {"Type UShort", "UShort", USHORT},
        {"Type quoted with spaces", "\"  ushort  \"", USHORT},
        {"Type uchar", "uchar", UCHAR},
        {"Type uint16", "uint16", UCHAR},
        {"Type float", "float", UCHAR},
        {"Type empty", "", UCHAR},
    };
    for (const TypeCase &t : types) {
        QTest::newRow(t.tag) << "t.qzvolume" << group("Type=" + t.value + "\n") << "t" << t.type
                             << 0 << 0u << 0u << 0u << 0.0f << 0u << unknown << "$DIR" << false;
    }

    struct FileCase
    {
        const char *tag;
        QByteArray value;
        QString expected;
    };
    const FileCase files[] = {
        {"DataFile relative", "head.raw", "$DIR/head.raw"},
        {"DataFile with parent folder", "../raw/head.raw", "$DIR/../raw/head.raw"},
        {"DataFile absolute", "/data/volumes/head.raw", "/data/volumes/head.raw"},
        {"DataFile empty", "", "$DIR"},
        {"DataFile quoted with spaces", "\"  head.raw  \"", "$DIR/head.raw"},
        {"DataFile with a comma", "head,1.raw", "$DIR/head,1.raw"},
    };
    for (const FileCase &f : files) {
        QTest::newRow(f.tag) << "meta/d.qzvolume" << group("DataFile=" + f.value + "\n") << "d"
                             << UCHAR << 0 << 0u << 0u << 0u << 0.0f << 0u << unknown << f.expected
                             << false;
    }

    QTest::newRow("name with two suffixes")
        << "head.ct.qzvolume" << group("Depth=0\n") << "head.ct" << UCHAR << 0 << 0u << 0u << 0u
        << 0.0f << 0u << unknown << "$DIR" << false;
    QTest::newRow("name without suffix")
        << "head" << group("Depth=0\n") << "head" << UCHAR << 0 << 0u << 0u << 0u << 0.0f << 0u
        << unknown << "$DIR" << false;
    QTest::newRow("unparsable numbers become zero")
        << "n.qzvolume" << group("Width=abc\nHeight=12abc\nDepth=\nAspectX=abc\nSkipBytes=x\n")
        << "n" << UCHAR << 0 << 0u << 0u << 0u << 0.0f << 0u << unknown << "$DIR" << false;
    QTest::newRow("negative numbers wrap")
        << "w.qzvolume" << group("Width=-5\nSkipBytes=-1\n") << "w" << UCHAR << 0 << 4294967291u
        << 0u << 0u << 0.0f << 4294967295u << unknown << "$DIR" << false;
    QTest::newRow("sizes above 2^31")
        << "big.qzvolume" << group("Depth=3000000000\n") << "big" << UCHAR << 0 << 0u << 0u
        << 3000000000u << 0.0f << 0u << unknown << "$DIR" << false;
    QTest::newRow("ActualBits keeps its low 8 bits")
        << "b.qzvolume" << group("ActualBits=300\n") << "b" << UCHAR << 44 << 0u << 0u << 0u << 0.0f
        << 0u << unknown << "$DIR" << false;
    QTest::newRow("Source quoted keeps commas and spaces")
        << "s.qzvolume" << group("Source=\"  Smith, J. (2020)\"\n") << "s" << UCHAR << 0 << 0u << 0u
        << 0u << 0.0f << 0u << "  Smith, J. (2020)"
        << "$DIR" << false;
    QTest::newRow("Source with unquoted commas")
        << "s.qzvolume" << group("Source=Smith, J., 2020\n") << "s" << UCHAR << 0 << 0u << 0u << 0u
        << 0.0f << 0u << "Smith, J., 2020"
        << "$DIR" << false;
    QTest::newRow("keys outside the group are ignored")
        << "g.qzvolume" << QByteArray("Width=9\n[Other]\nHeight=9\n[CaldrithVolume]\nDepth=3\n")
        << "g" << UCHAR << 0 << 0u << 0u << 3u << 0.0f << 0u << unknown << "$DIR" << false;
}

void tst_VolumeMetaData::getMetadata()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);

    const QString path = m_dir.filePath(fileName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }
    const QString dir = QFileInfo(path).absolutePath();

    VolumeLoader loader;
    VolumeMetaData m;
    LogCapture log;
    QVERIFY(loader.getMetadata(QFile(path), m));

    QTEST(m.name, "name");
    QTEST(m.type, "type");
    QTEST(int(m.actualbits), "actualbits");
    QTEST(m.width, "width");
    QTEST(m.height, "height");
    QTEST(m.depth, "depth");
    QTEST(m.aspectX, "aspectX");
    QTEST(m.skipBytes, "skipBytes");
    QTEST(m.source, "source");
    QFETCH(QString, dataFile);
    QCOMPARE(m.dataFile, QString(dataFile).replace(QLatin1String("$DIR"), dir));

    QFETCH(bool, groupWarning);
    const QStringList expected =
        groupWarning ? QStringList{QStringLiteral("Metadata file  \"%1\"  does not contain correct "
                                                  "group name  CaldrithVolume")
                                       .arg(path)}
                     : QStringList();
    QCOMPARE(log.messages(), expected);
    if (groupWarning)
        QCOMPARE(log.entries().first().type, QtWarningMsg);
}

void tst_VolumeMetaData::missingFileLeavesRecordUntouched()
{
    VolumeMetaData m;
    m.name = QStringLiteral("previous");
    m.type = USHORT;
    m.width = 7;
    m.dataFile = QStringLiteral("/previous.raw");
    const QString path = m_dir.filePath(QStringLiteral("missing.qzvolume"));

    VolumeLoader loader;
    LogCapture log;
    QVERIFY(!loader.getMetadata(QFile(path), m));
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{QStringLiteral("Metadata file  \"%1\"  does not exist.").arg(path)});
    QCOMPARE(log.entries().size(), 1);
    QCOMPARE(m.name, QStringLiteral("previous"));
    QCOMPARE(m.type, USHORT);
    QCOMPARE(m.width, 7u);
    QCOMPARE(m.dataFile, QStringLiteral("/previous.raw"));
}

void tst_VolumeMetaData::logForm()
{
    VolumeMetaData m;
    m.name = QStringLiteral("not logged");
    m.type = USHORT;
    m.actualbits = 12;
    m.width = 113;
    m.height = 97;
    m.depth = 4000000000u;
    m.aspectX = 1.0f;
    m.aspectY = 1.25f;
    m.aspectZ = 1.0f / 3.0f;
    m.skipBytes = 64;
    m.dataFile = QStringLiteral("/data/head.raw.gz");
    m.source = QStringLiteral("not logged either");

    LogCapture log;
    qDebug() << "Metadata loaded: " << m << "next";
    qDebug() << "Metadata loaded: " << m;
    m.type = VolumeDataType(32);
    qDebug() << m;
    QCOMPARE(log.messages(),
             (QStringList{
                 QStringLiteral("Metadata loaded:  (type=\"ushort\",actualbits=12,width=113,"
                                "height=97,depth=4000000000,aspectX=1,aspectY=1.25,"
                                "aspectZ=0.333333,dataFile=\"/data/head.raw.gz\") next"),
                 QStringLiteral("Metadata loaded:  (type=\"ushort\",actualbits=12,width=113,"
                                "height=97,depth=4000000000,aspectX=1,aspectY=1.25,"
                                "aspectZ=0.333333,dataFile=\"/data/head.raw.gz\")"),
                 QStringLiteral("(type=\"unknown\",actualbits=12,width=113,height=97,"
                                "depth=4000000000,aspectX=1,aspectY=1.25,aspectZ=0.333333,"
                                "dataFile=\"/data/head.raw.gz\")"),
             }));
}

void tst_VolumeMetaData::typeNames()
{
    QCOMPARE(int(UCHAR), 8);
    QCOMPARE(int(USHORT), 16);
    QCOMPARE(volumeDataTypeName(UCHAR), QStringLiteral("uchar"));
    QCOMPARE(volumeDataTypeName(USHORT), QStringLiteral("ushort"));
    QCOMPARE(volumeDataTypeName(VolumeDataType(0)), QStringLiteral("unknown"));
    QCOMPARE(sizeof(VolumeDataType), size_t(4));
}

QTEST_GUILESS_MAIN(tst_VolumeMetaData)
#include "tst_volumemetadata.moc"
