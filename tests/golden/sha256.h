// SHA-256 of a byte string, as lower-case hex: the fingerprint of a locked render.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace golden {

std::string sha256Hex(const uint8_t* data, std::size_t size);

}  // namespace golden
