#ifndef CALDRITH_DICOMPROTOCOL_H
#define CALDRITH_DICOMPROTOCOL_H

// What the viewer and its DICOM decoder process (caldrith-dicom) say to
// each other. The helper is started as
//   caldrith-dicom --memory-limit BYTES --slots COUNT SLOTBYTES
// with a socket as its standard input and output and, as descriptor 3, a
// shared memory file of COUNT slots of SLOTBYTES each, where it decodes
// pixels (sparing the copies a socket makes). A request is the 8-byte
// number of bytes the pixels must decode to, the 4-byte slot and the 4-byte
// path length, then the path's bytes; the answer is answerMagic, a 4-byte
// status (statusPixels: the pixels are in the slot; statusFailed: a reason
// follows on the socket) and an 8-byte length (of the pixels or the reason).
// Numbers are little-endian. Closing the socket ends the helper. Free of
// Qt: the helper links GDCM alone.

#include <cstdint>

namespace dicomdecoder {

constexpr char answerMagic[4] = {'C', 'D', 'R', '1'};
constexpr std::uint32_t statusPixels = 0;
constexpr std::uint32_t statusFailed = 1;
constexpr char helperName[] = "caldrith-dicom";

} // namespace dicomdecoder

#endif
