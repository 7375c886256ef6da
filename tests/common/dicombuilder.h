#ifndef CALDRITH_DICOMBUILDER_H
#define CALDRITH_DICOMBUILDER_H

#include <QByteArray>
#include <QList>
#include <QString>

// DICOM files written byte by byte for tests, in explicit VR little endian
// (or the transfer syntax given), with every length under the test's
// control: well-formed series as exports arrive, and files made to hurt.
class DicomBuilder
{
public:
    explicit DicomBuilder(const QByteArray &transferSyntax = "1.2.840.10008.1.2.1");

    // An element with its value as given (padded to an even length for text).
    DicomBuilder &add(quint16 group, quint16 element, const char *vr, const QByteArray &value);
    DicomBuilder &text(quint16 group, quint16 element, const char *vr, const QString &value);
    DicomBuilder &us(quint16 group, quint16 element, quint16 value);
    // A sequence of known length whose items are data sets (dataSet() of
    // other builders).
    DicomBuilder &sequence(quint16 group, quint16 element, const QList<QByteArray> &items);
    // Native pixel data (OW), or encapsulated fragments after an empty offset table.
    DicomBuilder &pixels(const QByteArray &bytes);
    DicomBuilder &fragments(const QList<QByteArray> &fragments);
    // Anything, appended as it is.
    DicomBuilder &raw(const QByteArray &bytes);

    QByteArray dataSet() const { return m_data; }
    // Preamble, "DICM", the meta group (with its group length) and the data set.
    QByteArray file(const QByteArray &sopClass = "1.2.840.10008.5.1.4.1.1.2") const;
    bool write(const QString &path, const QByteArray &sopClass = "1.2.840.10008.5.1.4.1.1.2") const;

private:
    QByteArray m_syntax;
    QByteArray m_data;
};

// One image of a series, as scanners write them: 16-bit signed pixels (all
// of value), at z (mm) along an axial slice normal.
struct DicomSliceOptions
{
    QString seriesUid = QStringLiteral("1.2.3.4.5");
    QString description = QStringLiteral("test series");
    QString seriesNumber; // empty: none
    QString date;         // Series Date, yyyyMMdd; empty: none
    QString modality = QStringLiteral("MR");
    int columns = 4;
    int rows = 3;
    double z = 0.0;
    int instance = 1;
    QString echo;        // Echo Numbers; empty: none
    QString temporal;    // Temporal Position Identifier; empty: none
    QString acquisition; // Acquisition Number; empty: none
    qint16 value = 100;
};
DicomBuilder dicomSlice(const DicomSliceOptions &image);

// A CD export: a DICOMDIR at root listing images three folders down
// (DICOM/P1/S1/E<echo>Z<z>), one series "T2" of slices at z = 0, 1, ...
// for each echo from 1, every pixel of echo e of value 100 * e.
bool writeDicomExport(const QString &root, int echoes, int slices);

#endif
