#pragma once

#include <cstdint>

namespace vantorel {

// The binary table that holds the Rice-compressed tiles of a tile-compressed FITS image; one row per tile.
struct CompressedTable {
    std::int32_t RowBytes = 0; // bytes per table row (the table's NAXIS1)
    std::int32_t Rows = 0;     // table rows (the table's NAXIS2)
    std::int64_t HeapSize = 0; // the table's PCOUNT: bytes after the main table (gap and heap), 0 when missing

    friend bool operator==(const CompressedTable&, const CompressedTable&) = default;
};

} // namespace vantorel
