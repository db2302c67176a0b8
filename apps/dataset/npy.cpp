/*
 * Builds a NumPy format 1.0 header: the shape is written as a tuple, set in a dict with the dtype,
 * and padded with spaces and a newline so that magic, version, length and dict together fill a
 * multiple of 64 bytes.
 */
#include "apps/dataset/npy.h"

namespace qvn_dataset {

namespace {

std::string npyHeader(const char* descr, const std::vector<int64_t>& shape) {
    std::string dims;
    for (int64_t d : shape) dims += std::to_string(d) + ", ";
    // A one-element tuple keeps its comma, "(5,)"; longer ones drop the last.
    if (shape.size() > 1)
        dims.erase(dims.size() - 2);
    else if (!dims.empty())
        dims.pop_back();
    std::string dict = std::string("{'descr': '") + descr +
                       "', 'fortran_order': False, 'shape': (" + dims + "), }";
    const size_t preamble = 10;  // magic (6), version (2), header length (2)
    // Example: a 60-byte dict gives (10 + 60 + 1 + 63) / 64 * 64 = 128, so 57 spaces and a newline
    // follow it and the data starts at byte 128.
    const size_t total = (preamble + dict.size() + 1 + 63) / 64 * 64;
    dict.append(total - preamble - dict.size() - 1, ' ');
    dict += '\n';
    std::string header("\x93NUMPY\x01\x00", 8);
    // The dict length is stored as two little-endian bytes, low byte first.
    header += static_cast<char>(dict.size() & 0xff);
    header += static_cast<char>(dict.size() >> 8);
    return header + dict;
}

}  // namespace

std::string npyFloat32Header(const std::vector<int64_t>& shape) { return npyHeader("<f4", shape); }

std::string npyUint8Header(const std::vector<int64_t>& shape) { return npyHeader("|u1", shape); }

}  // namespace qvn_dataset
