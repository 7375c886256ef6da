#ifndef CALDRITH_DICOMFILE_H
#define CALDRITH_DICOMFILE_H

// DICOM files read here, element by element, without a library: the walk
// checks every declared length against the file before anything is read,
// keeps the values of the elements asked for, and finds the pixel data. A
// file that does not hold together is refused with where it breaks.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

namespace dicom {

constexpr quint32 tag(quint16 group, quint16 element)
{
    return quint32(group) << 16 | element;
}

namespace tags {
constexpr quint32 mediaStorageSopClass = tag(0x0002, 0x0002);
constexpr quint32 transferSyntax = tag(0x0002, 0x0010);
constexpr quint32 directoryRecordSequence = tag(0x0004, 0x1220);
constexpr quint32 directoryRecordType = tag(0x0004, 0x1430);
constexpr quint32 referencedFileId = tag(0x0004, 0x1500);
constexpr quint32 studyDate = tag(0x0008, 0x0020);
constexpr quint32 seriesDate = tag(0x0008, 0x0021);
constexpr quint32 acquisitionDate = tag(0x0008, 0x0022);
constexpr quint32 modality = tag(0x0008, 0x0060);
constexpr quint32 seriesDescription = tag(0x0008, 0x103e);
constexpr quint32 sliceThickness = tag(0x0018, 0x0050);
constexpr quint32 echoNumbers = tag(0x0018, 0x0086);
constexpr quint32 spacingBetweenSlices = tag(0x0018, 0x0088);
constexpr quint32 triggerTime = tag(0x0018, 0x1060);
constexpr quint32 seriesUid = tag(0x0020, 0x000e);
constexpr quint32 seriesNumber = tag(0x0020, 0x0011);
constexpr quint32 acquisitionNumber = tag(0x0020, 0x0012);
constexpr quint32 instanceNumber = tag(0x0020, 0x0013);
constexpr quint32 imagePosition = tag(0x0020, 0x0032);
constexpr quint32 imageOrientation = tag(0x0020, 0x0037);
constexpr quint32 temporalPositionIdentifier = tag(0x0020, 0x0100);
constexpr quint32 planePositionSequence = tag(0x0020, 0x9113);
constexpr quint32 planeOrientationSequence = tag(0x0020, 0x9116);
constexpr quint32 samplesPerPixel = tag(0x0028, 0x0002);
constexpr quint32 photometricInterpretation = tag(0x0028, 0x0004);
constexpr quint32 numberOfFrames = tag(0x0028, 0x0008);
constexpr quint32 rows = tag(0x0028, 0x0010);
constexpr quint32 columns = tag(0x0028, 0x0011);
constexpr quint32 pixelSpacing = tag(0x0028, 0x0030);
constexpr quint32 bitsAllocated = tag(0x0028, 0x0100);
constexpr quint32 bitsStored = tag(0x0028, 0x0101);
constexpr quint32 pixelRepresentation = tag(0x0028, 0x0103);
constexpr quint32 rescaleIntercept = tag(0x0028, 0x1052);
constexpr quint32 rescaleSlope = tag(0x0028, 0x1053);
constexpr quint32 rescaleType = tag(0x0028, 0x1054);
constexpr quint32 pixelMeasuresSequence = tag(0x0028, 0x9110);
constexpr quint32 pixelValueTransformationSequence = tag(0x0028, 0x9145);
constexpr quint32 sharedFunctionalGroups = tag(0x5200, 0x9229);
constexpr quint32 perFrameFunctionalGroups = tag(0x5200, 0x9230);
constexpr quint32 pixelData = tag(0x7fe0, 0x0010);
} // namespace tags

// "(0028,0010)"
QString tagText(quint32 tag);

// The elements of one data set (the file's, or an item's) that were asked
// for, in file order.
class DataSet
{
public:
    struct Element
    {
        quint32 tag = 0;
        QByteArray vr; // as the file gives it; for implicit files, from a small dictionary
        QByteArray value;
        QVector<DataSet> items; // a sequence's items
    };

    bool contains(quint32 tag) const { return find(tag) != nullptr; }
    const Element *find(quint32 tag) const;
    // A text value without its padding; null when absent.
    QString text(quint32 tag) const;
    // The numbers of a value: decimal and integer strings ("1.25\1.25"),
    // or binary US, SS, UL, SL, FL, FD values. Empty when absent or when
    // any part is not a finite number.
    QList<double> numbers(quint32 tag) const;
    // The only number of a value; fallback when absent or not one number.
    double number(quint32 tag, double fallback) const;
    // A sequence's items; empty when absent.
    QVector<DataSet> items(quint32 tag) const;

    QVector<Element> elements;
    bool bigEndian = false;
};

// What the walk found in a file.
struct File
{
    QString path;
    qint64 size = 0;
    QByteArray transferSyntax; // from the meta group; empty without one
    bool explicitVr = true;
    bool bigEndian = false;
    DataSet meta; // group 0002
    DataSet data;
    // Pixel data: where its value starts and how long it is (native), or
    // where its first fragment starts (encapsulated); -1 when the file has
    // none.
    qint64 pixelOffset = -1;
    qint64 pixelLength = 0;
    bool encapsulated = false;
    int fragments = 0;

    bool hasPixels() const { return pixelOffset >= 0; }
    // Whether the pixel data is stored as it is (not compressed).
    bool native() const { return hasPixels() && !encapsulated; }
};

// Walks the file at path and keeps the elements whose tags are in wanted
// (with their sequences' items: an item's elements are kept when their tag
// is wanted too). False with the reason ("it is not a DICOM file", "it does
// not hold together: ...") when the file is not DICOM or does not hold
// together; a file of another kind says so without reading further than
// its first bytes.
bool readFile(const QString &path, const QSet<quint32> &wanted, File &file, QString &error);

// Whether a file's first bytes hold the preamble's "DICM".
bool hasPreamble(const QByteArray &head);
// Whether they look like a DICOM data set without the preamble (as older
// archives keep them): a first element in group 0x0002 or 0x0008,
// little-endian, with a value representation of the standard or a short
// implicit length.
bool looksLikeBareDataSet(const QByteArray &head);

} // namespace dicom

#endif
