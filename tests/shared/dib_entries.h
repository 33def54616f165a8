// Every export that takes a caller's DIB, with the depth it takes, as one
// table for the native tests and the Windows test program.
#pragma once

#include "platform/platform.h"

#include <functional>
#include <vector>

namespace shared_cases {

struct DibEntry {
    const char* name;
    WORD bits;        // depth of the DIB it takes
    bool reads_rows;  // false: only the header or table matter, or the whole block is taken as it is
    // Calls the export on the DIB, frees what it made, and tells whether it succeeded.
    std::function<bool(HGLOBAL)> call;
};
const std::vector<DibEntry>& DibEntries();

// A 6 x 4 DIB of the depth with every byte after the header varied.
HGLOBAL EntryPicture(WORD bits);

// The picture edited to claim a fifth row its block has no room for
// (biSizeImage 0: the padded stride).
HGLOBAL OneRowTooMany(WORD bits);

}  // namespace shared_cases
