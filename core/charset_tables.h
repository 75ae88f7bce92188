// The generated tables behind core/charset.cpp (scripts/gen-charset-tables).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/charset.h"

namespace pevo_core::charset::tables {

struct LabelEntry {
    const char* label;
    Encoding encoding;
};

// Sorted by label, byte-wise.
extern const LabelEntry kLabels[];
extern const size_t kLabelCount;

// Bytes 0x80..0xFF of each single-byte encoding; U+FFFD where none.
extern const char16_t kSingleByte[27][128];

// Index pointer -> code point; 0 where the index has none.
extern const uint16_t kJis0208[];
extern const size_t kJis0208Size;
extern const uint16_t kJis0212[];
extern const size_t kJis0212Size;
extern const uint16_t kEucKr[];
extern const size_t kEucKrSize;
extern const uint16_t kGb18030[];
extern const size_t kGb18030Size;
extern const uint32_t kBig5[];
extern const size_t kBig5Size;

// (pointer, code point) pairs of index gb18030 ranges, ascending.
extern const uint32_t kGb18030Ranges[][2];
extern const size_t kGb18030RangesSize;

}  // namespace pevo_core::charset::tables
