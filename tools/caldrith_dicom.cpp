// caldrith-dicom: decodes compressed DICOM pixel data with GDCM for the
// viewer, in a process of its own, so that a codec that asserts or runs
// away on a hostile file ends only this process. It reads requests from
// standard input and answers on standard output (volume/dicomprotocol.h has
// the protocol), and ends when its input does.

#include "volume/dicomprotocol.h"

#include <gdcmImage.h>
#include <gdcmImageReader.h>
#include <gdcmTrace.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool readAll(int fd, void *buffer, size_t count)
{
    char *p = static_cast<char *>(buffer);
    while (count > 0) {
        const ssize_t n = ::read(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const void *buffer, size_t count)
{
    const char *p = static_cast<const char *>(buffer);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

// Little-endian on the wire, whatever the host.
void put(unsigned char *out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t get(const unsigned char *in, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | in[i];
    return value;
}

// The answer's head, and data after it when given (a reason; pixels stay
// in their slot).
bool answer(uint32_t status, const char *data, uint64_t length)
{
    unsigned char head[16];
    std::memcpy(head, dicomdecoder::answerMagic, 4);
    put(head + 4, status, 4);
    put(head + 8, length, 8);
    return writeAll(1, head, sizeof head) && (!data || writeAll(1, data, size_t(length)));
}

bool refuse(const std::string &reason)
{
    return answer(dicomdecoder::statusFailed, reason.data(), reason.size());
}

// The slots the viewer shares with this process (descriptor 3).
char *slots = nullptr;
uint64_t slotCount = 0;
uint64_t slotBytes = 0;

bool decodeOne(const std::string &path, uint64_t expected, uint64_t slot)
{
    if (slot >= slotCount || expected > slotBytes)
        return refuse("the request names no slot that holds its pixels");
    gdcm::ImageReader reader;
    reader.SetFileName(path.c_str());
    if (!reader.Read())
        return refuse("GDCM could not read it as a DICOM image");
    const gdcm::Image &image = reader.GetImage();
    const uint64_t length = image.GetBufferLength();
    if (length != expected) {
        return refuse("it decodes to " + std::to_string(length) +
                      " bytes where its header "
                      "promises " +
                      std::to_string(expected));
    }
    if (!image.GetBuffer(slots + slot * slotBytes))
        return refuse("GDCM could not decode its pixel data");
    return answer(dicomdecoder::statusPixels, nullptr, length);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 6 || std::strcmp(argv[1], "--memory-limit") != 0 ||
        std::strcmp(argv[3], "--slots") != 0) {
        std::fprintf(stderr, "caldrith-dicom decodes DICOM pixel data for Caldrith; it is "
                             "started by Caldrith, not by hand.\n");
        return 2;
    }
    slotCount = std::strtoull(argv[4], nullptr, 10);
    slotBytes = std::strtoull(argv[5], nullptr, 10);
    void *memory =
        ::mmap(nullptr, size_t(slotCount * slotBytes), PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
    if (slotCount == 0 || slotBytes == 0 || memory == MAP_FAILED) {
        std::fprintf(stderr, "caldrith-dicom: the shared slots cannot be mapped\n");
        return 2;
    }
    slots = static_cast<char *>(memory);
#if !defined(__SANITIZE_ADDRESS__) && !defined(CALDRITH_SANITIZED)
    // A codec that allocates what a hostile header claims meets this limit,
    // not the machine's memory. (AddressSanitizer reserves more address
    // space than any such limit; sanitized builds go without.)
    const rlim_t limit = rlim_t(std::strtoull(argv[2], nullptr, 10));
    const struct rlimit bound = {limit, limit};
    setrlimit(RLIMIT_AS, &bound);
#endif
    gdcm::Trace::WarningOff();
    gdcm::Trace::DebugOff();
    // GDCM's buffers for one file are as large as the last's: kept by the
    // allocator rather than handed back to the system and faulted in again.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    for (;;) {
        unsigned char head[16];
        if (!readAll(0, head, sizeof head))
            return 0; // the viewer closed the socket: done
        const uint64_t expected = get(head, 8);
        const uint64_t slot = get(head + 8, 4);
        const uint64_t pathLength = get(head + 12, 4);
        if (pathLength == 0 || pathLength > 65536)
            return 2;
        std::string path(size_t(pathLength), '\0');
        if (!readAll(0, &path[0], path.size()))
            return 2;
        if (!decodeOne(path, expected, slot))
            return 1;
    }
}
