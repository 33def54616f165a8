// The tool's operations: each takes a loaded DIB and gives a new one through
// the library.
#pragma once

#include "platform/platform.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cli {

struct OperationArgs {
    int value = 0;                // the operation's number, when it takes one
    std::optional<RECT> area;     // top-down, right and bottom exclusive; none: whole picture
    bool dither = true;           // reduce: diffuse the error
    ProgressProc progress = nullptr;
};

struct OperationResult {
    HGLOBAL dib = nullptr;  // new DIB owned by the caller, or null
    std::string error;      // why not, when dib is null
    bool missing = false;   // the library function is not in this build
};

struct Operation {
    const char* name;
    const char* value_name;  // null when the operation takes no number
    const char* summary;     // one line for the overview
    const char* help;        // the details for `teskor NAME --help`
    bool takes_area;
    bool takes_dither;
    // Text of the error for a value out of range, or null when it is fine.
    const char* (*check_value)(int value);
    OperationResult (*run)(HGLOBAL input, const OperationArgs& args);
};

std::span<const Operation> Operations();
// By name ("gray" is taken for "grey"); null when there is none.
const Operation* FindOperation(std::string_view name);

// ceil(log2(colours)) for 2..256 colours: the depth the reducer is asked for.
unsigned ReductionBits(int colours);

// Null when the area lies inside a picture of w x h, else the reason.
const char* CheckArea(const RECT& area, LONG w, LONG h);

}  // namespace cli
