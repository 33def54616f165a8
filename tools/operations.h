// The tool's operations: each takes a loaded DIB and gives a new one through
// the library's exports.  The table is the list of exports the tool offers;
// an operation whose export is not in this build reports itself missing.
#pragma once

#include "teskor32.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Progress of the running operation, 0 to 100, with an English stage name
// where the operation has stages (null otherwise).
using ProgressSink = void (*)(int percent, const char* stage);

struct OperationArgs {
    int value = 0;                // the operation's number, when it takes one
    // One entry per Operation::params entry, in order: the numbers given or
    // the defaults (a switch: 1 given, 0 not).
    std::vector<std::vector<double>> params;
    std::vector<std::string> texts;  // per params entry: the text given (a file name for count -1), empty if none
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

// A value an operation takes besides its number: positional (a name in
// capitals, always given, in order after the operation) or a named option.
struct Param {
    const char* name;         // "W", "L,T,R,B", "--background"
    const char* shown;        // an option's value as shown ("R,G,B"); null for a switch or a positional
    int count;                // numbers, comma-separated; 0: a switch; -1: a file name
    double lo, hi;            // the range of each number
    bool real = false;        // decimals accepted
    const char* words = nullptr;  // "zoom|spin|linear": keywords for lo, lo + 1, ...; null: numbers
    double fallback = 0;      // an option's default for each number
    bool not_zero = false;    // 0 leaves the picture unchanged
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
    std::span<const Param> params = {};
    const char* sample_args = nullptr;  // the positional values the gallery shows
    // Empty when the values go together, else the reason (null: no check).
    std::string (*check_args)(const OperationArgs& args) = nullptr;
};

inline bool IsPositional(const Param& p) { return p.name[0] != '-'; }
// The operation's number or positional values as shown in its usage ("W H").
std::string Signature(const Operation& op);
// Arguments with every option at its default (positional values 0).
OperationArgs DefaultArgs(const Operation& op);
// Takes the text of one value into `out`; empty when accepted, else the reason.
std::string ParseParam(const Param& p, const std::string& text, std::vector<double>& out);
// Fills the positional values from `words` ("200 90"), as on the command
// line; empty when accepted, else the reason.
std::string TakeValues(const Operation& op, const char* words, OperationArgs& args);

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
