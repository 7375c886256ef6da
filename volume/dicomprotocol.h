#ifndef CALDRITH_DICOMPROTOCOL_H
#define CALDRITH_DICOMPROTOCOL_H

// What the viewer and its DICOM decoder process (caldrith-dicom) say to
// each other, on one socket that is the helper's standard input and output:
// a request is the 8-byte little-endian number of bytes the pixels must
// decode to, a 4-byte little-endian path length and the path's bytes; the
// answer is answerMagic, a 4-byte little-endian status (statusPixels: the
// pixels follow; statusFailed: a reason follows) and an 8-byte
// little-endian length, then that many bytes. Closing the socket ends the
// helper. Free of Qt: the helper links GDCM alone.

#include <cstdint>

namespace dicomdecoder {

constexpr char answerMagic[4] = {'C', 'D', 'R', '1'};
constexpr std::uint32_t statusPixels = 0;
constexpr std::uint32_t statusFailed = 1;
constexpr char helperName[] = "caldrith-dicom";

} // namespace dicomdecoder

#endif
