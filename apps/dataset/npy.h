#pragma once
// The header of a NumPy .npy file (format 1.0) for a little-endian float32
// (or uint8) array in C order: magic, version, header length, then the
// header dict padded with spaces so the data starts at a multiple of 64
// bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace qvn_dataset {

std::string npyFloat32Header(const std::vector<int64_t>& shape);
std::string npyUint8Header(const std::vector<int64_t>& shape);

}  // namespace qvn_dataset
