// The size of a folder from its listings, as the hygiene and users
// collectors measure it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quilmor {

// Sum of the sizes of the files in `path` and its sub-folders down to
// `depth` levels (depth 1: the files of `path` itself). Links and junctions
// are neither followed nor counted, on the way to `path` (it counts 0) or
// below it; every folder is opened relative to the one above it; a folder that
// cannot be listed counts 0 while its siblings still count; the sum saturates.
std::uint64_t dir_size(FileSystem& fs, const std::string& path, unsigned depth);

}  // namespace quilmor
