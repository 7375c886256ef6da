/*
 * Checks how volume descriptions are read from .qzvolume files, what is refused, and how a record
 * looks in the log. The reading tests put a file into a temporary folder, start capturing the log,
 * call VolumeLoader::getMetadata and then compare both the record and the messages. A good file
 * must leave the log empty, while a bad or missing one must give a single warning and leave the
 * caller's record alone. A round trip through volumewriter checks that special characters survive
 * writing and reading. The last tests fix the log text, the type names and the enum's values.
 */
#include "common/logcapture.h"
#include "volume/volumeloader.h"
#include "volume/volumewriter.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Lets the enum be stored in a QVariant, which test data columns and QFETCH rely on.
Q_DECLARE_METATYPE(VolumeDataType)

// Reading .qzvolume files: every key, default, conversion and warning.
class tst_VolumeMetaData : public QObject
{
    Q_OBJECT

private slots:
    void getMetadata_data();
    void getMetadata();
    void refused_data();
    void refused();
    void readsWhatQSettingsWrites_data();
    void readsWhatQSettingsWrites();
    void missingFileLeavesRecordUntouched();
    void logForm();
    void typeNames();

private:
    // Shared by all tests and removed with its contents when the test object is destroyed. Rows
    // reuse file names, so each test writes its file anew before reading it.
    QTemporaryDir m_dir;
};

// Puts the body under the one group the reader accepts. An empty body gives a file that is valid
// but has no keys.
static QByteArray group(const QByteArray &body)
{
    return "[CaldrithVolume]\n" + body;
}

// Each row lists the whole expected record, so a key that disturbs another field is noticed too.
// The name comes from the file name, not from a key.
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

    const QString unknown = QStringLiteral("Unknown source");
    // The data file keeps its .gz ending, and the relative name is joined to the folder of the
    // metadata file.
    QTest::newRow("complete")
        << "meta/head.qzvolume"
        << group("Type=ushort\nWidth=113\nHeight=97\nDepth=71\nAspectX=1.5\nAspectY=2\n"
                 "AspectZ=3\nSkipBytes=64\nSource=https://example.org/head\nActualBits=12\n"
                 "DataFile=head.raw.gz\n")
        << "head" << USHORT << 12 << 113u << 97u << 71u << 1.5f << 64u << "https://example.org/head"
        << "$DIR/head.raw.gz";
    // Without a DataFile the empty name is resolved against the folder, which gives the folder
    // itself.
    QTest::newRow("empty group gives the defaults")
        << "empty.qzvolume" << group("") << "empty" << UCHAR << 0 << 0u << 0u << 0u << 0.0f << 0u
        << unknown << "$DIR";
    // A semicolon after a value starts a comment, and the spaces before it are dropped. Spaces
    // around the equals sign and the carriage returns must not end up in the values either.
    QTest::newRow("comments, blank lines and Windows line ends")
        << "c.qzvolume"
        << QByteArray("; a volume\r\n# written by hand\r\n\r\n[CaldrithVolume]\r\n"
                      "Type=ushort          ; 16-bit\r\nWidth = 7\r\nActualBits=16\r\n")
        << "c" << USHORT << 16 << 7u << 0u << 0u << 0.0f << 0u << unknown << "$DIR";

    struct TypeCase
    {
        const char *tag;
        QByteArray value;
        VolumeDataType type;
    };
    // Type ignores case and surrounding spaces, even inside quotes, and an empty value counts as
    // uchar.
    const TypeCase types[] = {
        {"Type USHORT", "USHORT", USHORT},
        {"Type UShort", "UShort", USHORT},
        {"Type quoted with spaces", "\"  ushort  \"", USHORT},
        {"Type uchar", "uchar", UCHAR},
        {"Type empty", "", UCHAR},
    };
    for (const TypeCase &t : types) {
        QTest::newRow(t.tag) << "t.qzvolume" << group("Type=" + t.value + "\n") << "t" << t.type
                             << 0 << 0u << 0u << 0u << 0.0f << 0u << unknown << "$DIR";
    }

    struct FileCase
    {
        const char *tag;
        QByteArray value;
        QString expected;
    };
    // Relative names start from the metadata file's folder and keep their .. parts unresolved,
    // while absolute ones stay as they are. A comma does not split the value into a list. A lone
    // byte 0xE4 followed by a letter is not valid UTF-8, so that row must be read as Latin-1, yet
    // it gives the same letters as the UTF-8 form. Quoted spaces are trimmed here, unlike in
    // Source.
    const FileCase files[] = {
        {"DataFile relative", "head.raw", "$DIR/head.raw"},
        {"DataFile with parent folder", "../raw/head.raw", "$DIR/../raw/head.raw"},
        {"DataFile absolute", "/data/volumes/head.raw", "/data/volumes/head.raw"},
        {"DataFile empty", "", "$DIR"},
        {"DataFile quoted with spaces", "\"  head.raw  \"", "$DIR/head.raw"},
        {"DataFile with a comma", "head,1.raw", "$DIR/head,1.raw"},
        {"DataFile in UTF-8", "d\xc3\xa4t\xc3\xa4 f\xc3\xafle.raw",
         QStringLiteral("$DIR/d\u00e4t\u00e4 f\u00efle.raw")},
        {"DataFile in Latin-1", "d\xe4t\xe4.raw", QStringLiteral("$DIR/d\u00e4t\u00e4.raw")},
        {"DataFile with escapes as QSettings writes them", "d\\x00e4t\\x00e4.raw",
         QStringLiteral("$DIR/d\u00e4t\u00e4.raw")},
        {"DataFile that looks like a typed value stays text", "@ByteArray(head.raw)",
         "$DIR/@ByteArray(head.raw)"},
    };
    // The file lies in a subfolder, which shows that names are resolved against it and not against
    // the temporary folder's top.
    for (const FileCase &f : files) {
        QTest::newRow(f.tag) << "meta/d.qzvolume" << group("DataFile=" + f.value + "\n") << "d"
                             << UCHAR << 0 << 0u << 0u << 0u << 0.0f << 0u << unknown << f.expected;
    }

    // Only the last suffix is removed, so head.ct.qzvolume gives head.ct.
    QTest::newRow("name with two suffixes")
        << "head.ct.qzvolume" << group("Depth=0\n") << "head.ct" << UCHAR << 0 << 0u << 0u << 0u
        << 0.0f << 0u << unknown << "$DIR";
    QTest::newRow("name without suffix") << "head" << group("Depth=0\n") << "head" << UCHAR << 0
                                         << 0u << 0u << 0u << 0.0f << 0u << unknown << "$DIR";
    // Aspects are treated more leniently than whole numbers: AspectX=abc becomes 0 without a
    // warning, whereas Width=abc is refused further down.
    QTest::newRow("empty numbers count as absent, unparsable aspects as zero")
        << "n.qzvolume" << group("Depth=\nAspectX=abc\nSkipBytes=\n") << "n" << UCHAR << 0 << 0u
        << 0u << 0u << 0.0f << 0u << unknown << "$DIR";
    // 3000000000 exceeds the signed limit of 2147483647, and 4294967295 is the largest value a
    // quint32 holds. A leading plus sign is accepted.
    QTest::newRow("sizes above 2^31")
        << "big.qzvolume" << group("Depth=3000000000\nWidth=+4294967295\n") << "big" << UCHAR << 0
        << 4294967295u << 0u << 3000000000u << 0.0f << 0u << unknown << "$DIR";
    // The limit is inclusive: 16 passes for ushort, and 17 is refused.
    QTest::newRow("ActualBits up to the type's bits")
        << "b.qzvolume" << group("Type=ushort\nActualBits=16\n") << "b" << USHORT << 16 << 0u << 0u
        << 0u << 0.0f << 0u << unknown << "$DIR";
    // Quotes protect the two leading spaces, which are part of the text here.
    QTest::newRow("Source quoted keeps commas and spaces")
        << "s.qzvolume" << group("Source=\"  Smith, J. (2020)\"\n") << "s" << UCHAR << 0 << 0u << 0u
        << 0u << 0.0f << 0u << "  Smith, J. (2020)"
        << "$DIR";
    // QSettings itself would turn unquoted commas into a list of strings. This reader has to
    // return the line as one text.
    QTest::newRow("Source with unquoted commas")
        << "s.qzvolume" << group("Source=Smith, J., 2020\n") << "s" << UCHAR << 0 << 0u << 0u << 0u
        << 0.0f << 0u << "Smith, J., 2020"
        << "$DIR";
    // The escapes are decoded to characters, but no object is built from them. The expected text
    // contains null characters, so its length of 25 is given explicitly; otherwise it would end
    // after the opening bracket.
    QTest::newRow("typed values are text, never objects")
        << "v.qzvolume" << group("Source=@Variant(\\0\\0\\0\\x7fQStringList)\n") << "v" << UCHAR
        << 0 << 0u << 0u << 0u << 0.0f << 0u
        << QString(QLatin1String("@Variant(\0\0\0\x7fQStringList)", 25)) << "$DIR";
    // Width stands before any group and Height in another one, so both stay 0 and only Depth is
    // read. The wanted group need not come first.
    QTest::newRow("keys outside the group are ignored")
        << "g.qzvolume" << QByteArray("Width=9\n[Other]\nHeight=9\n[CaldrithVolume]\nDepth=3\n")
        << "g" << UCHAR << 0 << 0u << 0u << 3u << 0.0f << 0u << unknown << "$DIR";
    QTest::newRow("the last of repeated keys counts")
        << "r.qzvolume" << group("Depth=3\nDepth=5\n") << "r" << UCHAR << 0 << 0u << 0u << 5u
        << 0.0f << 0u << unknown << "$DIR";
}

void tst_VolumeMetaData::getMetadata()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);

    const QString path = m_dir.filePath(fileName);
    // Some rows use a subfolder, and QFile does not create missing folders when it opens a file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The inner block closes the file, which flushes its content to disk before the loader
        // opens it. Without the Text flag the bytes are written unchanged, so the Windows line
        // ends reach the reader on every platform.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }
    const QString dir = QFileInfo(path).absolutePath();

    VolumeLoader loader;
    VolumeMetaData m;
    // Has to exist before the load, so that the loader's messages are caught and can explain a
    // failure.
    LogCapture log;
    QVERIFY2(loader.getMetadata(QFile(path), m), qPrintable(log.messages().join('\n')));

    QTEST(m.name, "name");
    QTEST(m.type, "type");
    // The column holds an int, and the comparison needs the same type on both sides.
    QTEST(int(m.actualbits), "actualbits");
    QTEST(m.width, "width");
    QTEST(m.height, "height");
    QTEST(m.depth, "depth");
    QTEST(m.aspectX, "aspectX");
    QTEST(m.skipBytes, "skipBytes");
    QTEST(m.source, "source");
    QFETCH(QString, dataFile);
    // The folder is known only at run time, so the placeholder is filled in here. The replacement
    // works on a copy because replace() changes the string it is called on.
    QCOMPARE(m.dataFile, QString(dataFile).replace(QLatin1String("$DIR"), dir));
    // Accepted input gives no messages at all, even where defaults were filled in.
    QCOMPARE(log.messages(), QStringList());
}

// Each row holds a file that must be rejected and the exact warning for it. The warning quotes the
// offending value as it was written.
void tst_VolumeMetaData::refused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message"); // "$FILE" stands for the quoted metadata path

    const QString noGroup = QStringLiteral("Metadata file $FILE is not a Caldrith volume "
                                           "description: it has no [CaldrithVolume] group");
    QTest::newRow("group under another name")
        << QByteArray("[Volume]\nType=ushort\nWidth=5\n") << noGroup;
    QTest::newRow("no group at all") << QByteArray("Type=ushort\nWidth=5\n") << noGroup;
    QTest::newRow("group name is case-sensitive")
        << QByteArray("[caldrithvolume]\nWidth=5\n") << noGroup;
    QTest::newRow("empty file") << QByteArray() << noGroup;
    // The length is passed because the data starts with a null byte, which would otherwise end the
    // array at once. The lone bracket in it must not be taken for a group.
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\x1f\x8b[\x00=", 7) << noGroup;

    const QString type = QStringLiteral("Metadata file $FILE: Type = \"%1\" is not a voxel type "
                                        "Caldrith reads (uchar or ushort)");
    QTest::newRow("Type float") << group("Type=float\n") << type.arg("float");
    QTest::newRow("Type uint16") << group("Type=uint16\n") << type.arg("uint16");
    // The text is compared as it stands; it is not unpacked to ushort.
    QTest::newRow("Type as a typed value")
        << group("Type=@ByteArray(ushort)\n") << type.arg("@ByteArray(ushort)");

    const QString number =
        QStringLiteral("Metadata file $FILE: %1 = \"%2\" is not a whole number from 0 to "
                       "4294967295");
    struct NumberCase
    {
        const char *key;
        const char *value;
    };
    // Several values would look plausible if they were cut to 32 bits: 4294967296 would become 0,
    // 4294967337 would become 41, and -1 would become 4294967295. Exponents, decimals and
    // hexadecimal are refused even where the value is whole, as in 1e3 or 12.0.
    const NumberCase numbers[] = {
        {"Width", "abc"},        {"Height", "12abc"},
        {"Depth", "-5"},         {"Width", "4294967296"},
        {"Width", "4294967337"}, {"SkipBytes", "1e3"},
        {"SkipBytes", "-1"},     {"ActualBits", "12.0"},
        {"Height", "0x10"},      {"Depth", "@Rect(0 0 1 1)"},
    };
    for (const NumberCase &n : numbers) {
        // Key and value go into the message in one call of arg(), so a percent sign in the first
        // could not be mistaken for the second placeholder.
        QTest::addRow("%s = %s", n.key, n.value)
            << group(QByteArray(n.key) + '=' + n.value + '\n') << number.arg(n.key, n.value);
    }
    // 264 is 256 + 8, so a check made after narrowing to 8 bits would see 8 and let it pass.
    QTest::newRow("ActualBits above 8 for uchar")
        << group("ActualBits=264\n")
        << "Metadata file $FILE: ActualBits = \"264\" is more than the 8 bits of a uchar voxel";
    QTest::newRow("ActualBits above 16 for ushort")
        << group("Type=ushort\nActualBits=17\n")
        << "Metadata file $FILE: ActualBits = \"17\" is more than the 16 bits of a ushort voxel";
}

void tst_VolumeMetaData::refused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString path = m_dir.filePath(QStringLiteral("refused.qzvolume"));
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }
    VolumeMetaData m;
    // A marker that shows whether a failed load has written to the record.
    m.name = QStringLiteral("previous");
    LogCapture log;
    QVERIFY(!VolumeLoader().getMetadata(QFile(path), m));
    // Comparing the whole list also requires that there is just one warning, so the loader must
    // not report the same file twice.
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{message.replace(QLatin1String("$FILE"), '"' + path + '"')});
    QCOMPARE(m.name, QStringLiteral("previous")); // untouched
}

// Each pair is written and read back, and must return unchanged whatever quoting or escaping the
// file needs.
void tst_VolumeMetaData::readsWhatQSettingsWrites_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("dataFile");
    QTest::newRow("plain") << "Smith 2020"
                           << "head.raw";
    // In the file these characters separate list items, delimit text or start a comment, so the
    // writer has to protect them.
    QTest::newRow("commas, quotes and semicolons") << "Smith, J.; \"Heads\" (2020), p. 3"
                                                   << "head,1;2.raw";
    // The letters b and c after the a-umlaut are hex digits too. Written as a bare \xe4 escape
    // followed by bc, they would be read as part of the number.
    QTest::newRow("non-ASCII and hex digits after it")
        << QStringLiteral("D\u00fcrer \u00e4bc \u65e5\u672c") << QStringLiteral("d\u00e4ta.raw");
    // A raw line end would cut the entry in two, and a final backslash could swallow the closing
    // quote, so both must be escaped.
    QTest::newRow("control characters") << "line one\nline\ttwo\\"
                                        << "a b.raw";
    // QSettings marks typed values with a leading @ and doubles the sign in plain text. The value
    // read back must have exactly one.
    QTest::newRow("a leading @ stays text") << "@Variant(x)"
                                            << "@ByteArray(y).raw";
    QTest::newRow("surrounding spaces") << "  padded  "
                                        << "head.raw";
}

void tst_VolumeMetaData::readsWhatQSettingsWrites()
{
    QFETCH(QString, source);
    QFETCH(QString, dataFile);
    VolumeMetaData written{};
    written.type = USHORT;
    written.width = 3;
    written.actualbits = 12;
    written.source = source;
    const QString path = m_dir.filePath(QStringLiteral("written.qzvolume"));
    QString error;
    // The data file's name is passed separately; the dataFile field of the record stays empty
    // here.
    QVERIFY2(volumewriter::writeMetadata(path, written, dataFile, &error), qPrintable(error));

    VolumeMetaData read{};
    LogCapture log;
    QVERIFY(VolumeLoader().getMetadata(QFile(path), read));
    QCOMPARE(read.source, source);
    // Only the bare name was written, and the reader returns it joined to the folder.
    QCOMPARE(read.dataFile, m_dir.path() + QLatin1Char('/') + dataFile.trimmed());
    QCOMPARE(read.type, USHORT);
    QCOMPARE(read.width, 3u);
    QCOMPARE(int(read.actualbits), 12);
    QCOMPARE(log.messages(), QStringList());
}

// Fields of different kinds get recognisable values first, so that a reset to defaults would be
// noticed as well as a partial read.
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
    // The double spaces around the path belong to the expected text.
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{QStringLiteral("Metadata file  \"%1\"  does not exist.").arg(path)});
    // Counts messages of every severity, so the warning must be the only one.
    QCOMPARE(log.entries().size(), 1);
    QCOMPARE(m.name, QStringLiteral("previous"));
    QCOMPARE(m.type, USHORT);
    QCOMPARE(m.width, 7u);
    QCOMPARE(m.dataFile, QStringLiteral("/previous.raw"));
}

// Fixes the exact text that a record gives in qDebug(). Name, source and skipBytes are set but
// must not appear in it.
void tst_VolumeMetaData::logForm()
{
    VolumeMetaData m;
    m.name = QStringLiteral("not logged");
    m.type = USHORT;
    m.actualbits = 12;
    m.width = 113;
    m.height = 97;
    // Above 2^31, so it would print as a negative number if treated as signed.
    m.depth = 4000000000u;
    m.aspectX = 1.0f;
    m.aspectY = 1.25f;
    // Prints as 0.333333, with six significant digits, while 1.0 prints as plain 1.
    m.aspectZ = 1.0f / 3.0f;
    m.skipBytes = 64;
    m.dataFile = QStringLiteral("/data/head.raw.gz");
    m.source = QStringLiteral("not logged either");

    LogCapture log;
    // The text after the record checks that automatic spacing is back on: there are no spaces
    // inside the brackets, but one before "next". The two spaces after the colon are the literal's
    // own and the one QDebug adds.
    qDebug() << "Metadata loaded: " << m << "next";
    qDebug() << "Metadata loaded: " << m;
    // A value that is neither 8 nor 16 has to print as "unknown" instead of failing.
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

// The enum's values are the bits per voxel, the same 8 and 16 that limit ActualBits. The last line
// fixes the enum's size at 4 bytes.
void tst_VolumeMetaData::typeNames()
{
    QCOMPARE(int(UCHAR), 8);
    QCOMPARE(int(USHORT), 16);
    QCOMPARE(volumeDataTypeName(UCHAR), QStringLiteral("uchar"));
    QCOMPARE(volumeDataTypeName(USHORT), QStringLiteral("ushort"));
    QCOMPARE(volumeDataTypeName(VolumeDataType(0)), QStringLiteral("unknown"));
    QCOMPARE(sizeof(VolumeDataType), size_t(4));
}

// Creates a core application without any GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_VolumeMetaData)
#include "tst_volumemetadata.moc"
