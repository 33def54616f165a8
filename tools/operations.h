// The tool's operations: each takes a loaded DIB and gives a new one through
// the library's exports.  The table is the list of exports the tool offers;
// an operation whose export is not in this build reports itself missing.
#pragma once

#include "teskor32.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cli {

// Progress of the running operation, 0 to 100, with an English stage name
// where the operation has stages (null otherwise).
using ProgressSink = void (*)(int percent, const char* stage);

struct OperationArgs {
    int value = 0;                // the operation's number, when it takes one
    std::optional<RECT> area;     // top-down, right and bottom exclusive; none: whole picture
    bool dither = true;           // reduce: diffuse the error
    ProgressSink progress = nullptr;
};

struct OperationResult {
    HGLOBAL dib = nullptr;  // new DIB owned by the caller, or null
    std::string error;      // why not, when dib is null
    bool missing = false;   // the library function is not in this build
    std::string note;       // what was done, when worth saying (which reducer ran)
};

struct Operation {
    const char* name;
    const char* value_name;  // null when the operation takes no number
    const char* summary;     // one line for the overview
    const char* help;        // the details for `teskor NAME --help`
    const char* exports;     // the library functions it calls
    bool takes_area;
    bool takes_dither;
    int sample;              // the value the gallery shows
    // Empty when the value is accepted, else the one-line reason.  Values
    // that do not fit an int arrive as LLONG_MIN or LLONG_MAX.
    std::string (*check_value)(long long value);
    OperationResult (*run)(HGLOBAL input, const OperationArgs& args);
};

std::span<const Operation> Operations();
// By name ("gray" is taken for "grey"); null when there is none.
const Operation* FindOperation(std::string_view name);

// Distinct colours of a 1-, 4-, 8- or 24-bit DIB, counted up to limit + 1.
unsigned CountColours(HGLOBAL dib, unsigned limit);

// Null when the area lies inside a picture of w x h, else the reason.
const char* CheckArea(const RECT& area, LONG w, LONG h);

// The reduction dialog's step text as an English stage name, or null.
const char* ReductionStage(const char* step_text);

}  // namespace cli
