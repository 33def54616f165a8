// teskor: the library's operations on BMP and PNG files from the command line.
#include "image_io.h"
#include "operations.h"
#include "test_card.h"

#include "core/dib.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using cli::Operation;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// ---- messages and progress on standard error --------------------------------

struct Terminal {
    bool progress = false;  // standard error is a terminal
    bool line_shown = false;
    std::string label;      // the running operation
    std::string step;       // the reduction's step text
    std::string drawn;
    int boxes = 0;          // library messages printed so far
} g_term;

void ClearProgress() {
    if (!g_term.line_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    g_term.line_shown = false;
    g_term.drawn.clear();
}

void DrawProgress(int percent) {
    if (g_term.label.empty()) return;
    std::string line = "teskor: " + g_term.label;
    if (!g_term.step.empty()) line.append(": ").append(g_term.step);
    line.append(" ").append(std::to_string(percent)).append("%");
    if (line == g_term.drawn) return;
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    g_term.line_shown = true;
    g_term.drawn = line;
}

int OnMessageBox(const char* text, const char*, UINT) {
    ClearProgress();
    std::fprintf(stderr, "teskor: %s\n", text);
    ++g_term.boxes;
    return IDOK;
}

// The reduction dialog: control 103 holds the step text, 102 the percentage.
void OnDialogUpdate(HWND, int control, const char* text) {
    if (control == 103) {
        g_term.step = text;
        DrawProgress(0);
    } else if (control == 102) {
        DrawProgress(std::atoi(text));
    }
}

short OnEffectProgress(int percent) {
    DrawProgress(percent);
    return 1;
}

void Fail(const std::string& text) {
    ClearProgress();
    std::fprintf(stderr, "teskor: %s\n", text.c_str());
}

// ---- help ------------------------------------------------------------------

std::string UsageOf(const Operation& op) {
    std::string u = std::string("teskor ") + op.name;
    if (op.value_name) u += std::string(" ") + op.value_name;
    if (op.takes_area) u += " [--area L,T,R,B]";
    if (op.takes_dither) u += " [--no-dither]";
    return u + " INPUT OUTPUT";
}

void PrintHelp() {
    std::printf(
        "Usage: teskor OPERATION [VALUE] [options] INPUT OUTPUT\n"
        "       teskor info FILE\n"
        "       teskor demo OUTDIR\n"
        "       teskor [OPERATION] --help\n"
        "\n"
        "Applies one of the library's operations to a picture.  INPUT is a BMP or\n"
        "PNG file (1, 4, 8, 16, 24 or 32-bit BMP; any PNG, whose alpha is dropped);\n"
        "OUTPUT gets the format of its extension, .bmp or .png.  OUTPUT appears only\n"
        "when the operation succeeds; it is never left half written.\n"
        "\n"
        "Operations:\n");
    for (const Operation& op : cli::Operations()) {
        std::string head = std::string(op.name) + (op.value_name ? std::string(" ") + op.value_name : "");
        std::printf("  %-20s %s\n", head.c_str(), op.summary);
    }
    std::printf(
        "\n"
        "Options:\n"
        "  --area L,T,R,B       brightness, gamma, blur, engrave, sharpen, bleed: work\n"
        "                       only inside this rectangle (pixels from the top-left\n"
        "                       corner, right and bottom exclusive; default: all)\n"
        "  --no-dither          reduce: no error diffusion\n"
        "  --help               this text, or with an operation its details\n"
        "\n"
        "Other commands:\n"
        "  info FILE            size, depth, colour count and row stride of a picture\n"
        "  demo OUTDIR          draw the built-in test card and write it and the result\n"
        "                       of every operation into OUTDIR as PNG files\n"
        "\n"
        "The reducer works in powers of two: reduce 5 gives at most 8 colours.\n"
        "Palette inputs of the filters are widened to 24 bits first; their results\n"
        "are 24-bit pictures.  Exit status: 0 done, 1 failed, 2 wrong arguments.\n");
}

void PrintOperationHelp(const Operation& op) {
    std::printf("Usage: %s\n\n%s\n", UsageOf(op).c_str(), op.help);
}

void PrintCommandHelp(const std::string& name) {
    if (name == "info")
        std::printf(
            "Usage: teskor info FILE\n\n"
            "Prints the file's format and, as the library sees the loaded picture, its\n"
            "size, bits per pixel, colour count (GetColorsInPalette) and row stride.\n");
    else
        std::printf(
            "Usage: teskor demo OUTDIR\n\n"
            "Draws the built-in %dx%d test card (colour bars, grey wedge, colour ramps,\n"
            "fine lines, a zone plate and a smooth scene) and writes into OUTDIR, which\n"
            "is created if needed: card.png and card.bmp, every depth conversion, grey,\n"
            "invert, reductions to 4, 16 and 256 colours with and without diffusion, and\n"
            "the filters.  One line is printed for every file written.\n",
            static_cast<int>(cli::kCardWidth), static_cast<int>(cli::kCardHeight));
}

// ---- arguments ---------------------------------------------------------------

bool ParseInt(const std::string& s, int& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseArea(const std::string& s, RECT& r) {
    int v[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = i < 3 ? s.find(',', at) : s.size();
        if (comma == std::string::npos || !ParseInt(s.substr(at, comma - at), v[i])) return false;
        at = comma + 1;
    }
    r = RECT{v[0], v[1], v[2], v[3]};
    return true;
}

bool IsHelp(const std::string& s) { return s == "--help" || s == "-h"; }

// ---- commands ----------------------------------------------------------------

struct DibFree {
    void operator()(void* h) const {
        if (h) GlobalFree(h);
    }
};
using Dib = std::unique_ptr<void, DibFree>;

std::string DepthText(int bits) { return std::to_string(bits) + (bits == 1 ? " bit" : " bits"); }

int RunInfo(const std::string& path) {
    std::string error;
    cli::SourceInfo source;
    Dib dib(cli::ReadImageFile(path, error, &source));
    if (!dib) {
        Fail(path + ": " + error);
        return kExitFailure;
    }
    DWORD colours;
    {
        BlockLock lock(dib.get());
        colours = GetColorsInPalette(lock.header());
    }
    std::printf("file:    %s (%s)\n", path.c_str(), source.description.c_str());
    std::printf("size:    %d x %d pixels\n", GetDIBWidth(dib.get()), GetDIBHeight(dib.get()));
    std::printf("depth:   %s per pixel\n", DepthText(GetDIBBitPerPixel(dib.get())).c_str());
    std::printf("colours: %u%s\n", static_cast<unsigned>(colours), colours ? " in the colour table" : " (no colour table)");
    std::printf("stride:  %d bytes per row\n", static_cast<int>(DibRowBytes(dib.get())));
    return 0;
}

// Runs an operation with the progress line fed; prints its failure.  `missing`
// tells that the library function is not in this build.
Dib RunOperation(const Operation& op, HGLOBAL input, cli::OperationArgs args, const std::string& context,
                 bool* missing = nullptr) {
    if (g_term.progress) {
        args.progress = OnEffectProgress;
        g_term.label = op.name;
    }
    const int boxes = g_term.boxes;
    cli::OperationResult r = op.run(input, args);
    ClearProgress();
    g_term.label.clear();
    g_term.step.clear();
    // A library message already said what went wrong.
    if (!r.dib && (r.missing || g_term.boxes == boxes)) Fail(context + r.error);
    if (missing) *missing = r.missing;
    return Dib(r.dib);
}

int RunSingle(const Operation& op, const std::vector<std::string>& words) {
    cli::OperationArgs args;
    std::vector<std::string> plain;
    bool options_done = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const bool option = !options_done && w.size() > 1 && w[0] == '-' && !(w[1] >= '0' && w[1] <= '9');
        if (!option) {
            plain.push_back(w);
        } else if (w == "--") {
            options_done = true;
        } else if (IsHelp(w)) {
            PrintOperationHelp(op);
            return 0;
        } else if (op.takes_area && (w == "--area" || w.rfind("--area=", 0) == 0)) {
            std::string value;
            if (w == "--area") {
                if (i + 1 == words.size()) {
                    Fail("--area needs L,T,R,B");
                    return kExitUsage;
                }
                value = words[++i];
            } else {
                value = w.substr(7);
            }
            RECT r;
            if (!ParseArea(value, r)) {
                Fail("--area needs four integers L,T,R,B, not '" + value + "'");
                return kExitUsage;
            }
            args.area = r;
        } else if (op.takes_dither && (w == "--no-dither" || w == "--dither")) {
            args.dither = w == "--dither";
        } else {
            Fail(std::string(op.name) + " has no option " + w + " (see teskor " + op.name + " --help)");
            return kExitUsage;
        }
    }
    const size_t want = op.value_name ? 3 : 2;
    if (plain.size() != want) {
        Fail("usage: " + UsageOf(op));
        return kExitUsage;
    }
    if (op.value_name) {
        if (!ParseInt(plain[0], args.value)) {
            Fail(std::string(op.value_name) + " must be an integer, not '" + plain[0] + "'");
            return kExitUsage;
        }
        if (const char* bad = op.check_value(args.value)) {
            Fail(std::string(op.name) + ": " + bad);
            return kExitUsage;
        }
    }
    const std::string& input = plain[want - 2];
    const std::string& output = plain[want - 1];
    if (!cli::FormatForPath(output)) {
        Fail(output + ": unknown output format (use .bmp or .png)");
        return kExitUsage;
    }

    std::string error;
    Dib in(cli::ReadImageFile(input, error));
    if (!in) {
        Fail(input + ": " + error);
        return kExitFailure;
    }
    if (args.area) {
        if (const char* bad = cli::CheckArea(*args.area, GetDIBWidth(in.get()), GetDIBHeight(in.get()))) {
            Fail(std::string("--area: ") + bad + " (" + std::to_string(GetDIBWidth(in.get())) + "x" +
                 std::to_string(GetDIBHeight(in.get())) + ")");
            return kExitUsage;
        }
    }
    Dib out = RunOperation(op, in.get(), args, std::string(op.name) + ": ");
    if (!out) return kExitFailure;
    if (!cli::WriteImageFile(output, out.get(), error)) {
        Fail(output + ": " + error);
        return kExitFailure;
    }
    return 0;
}

// One result of the demo: the file, the operation and its input.
struct DemoStep {
    const char* file;
    const char* op;
    int value;
    const char* from;  // "card" or the file of an earlier step
    bool dither = true;
    bool area = false;  // only the scene at the lower right
};

constexpr DemoStep kDemoSteps[] = {
    {"convert-24to1.png", "convert", 1, "card"},
    {"convert-24to4.png", "convert", 4, "card"},
    {"convert-24to8.png", "convert", 8, "card"},
    {"convert-8to1.png", "convert", 1, "convert-24to8.png"},
    {"convert-8to4.png", "convert", 4, "convert-24to8.png"},
    {"convert-8to24.png", "convert", 24, "convert-24to8.png"},
    {"convert-4to1.png", "convert", 1, "convert-24to4.png"},
    {"convert-4to8.png", "convert", 8, "convert-24to4.png"},
    {"convert-4to24.png", "convert", 24, "convert-24to4.png"},
    {"convert-1to4.png", "convert", 4, "convert-24to1.png"},
    {"convert-1to8.png", "convert", 8, "convert-24to1.png"},
    {"convert-1to24.png", "convert", 24, "convert-24to1.png"},
    {"grey.png", "grey", 0, "card"},
    {"grey-of-8bit.png", "grey", 0, "convert-24to8.png"},
    {"invert.png", "invert", 0, "card"},
    {"invert-of-4bit.png", "invert", 0, "convert-24to4.png"},
    {"reduce-4.png", "reduce", 4, "card"},
    {"reduce-4-nodither.png", "reduce", 4, "card", false},
    {"reduce-16.png", "reduce", 16, "card"},
    {"reduce-16-nodither.png", "reduce", 16, "card", false},
    {"reduce-256.png", "reduce", 256, "card"},
    {"reduce-256-nodither.png", "reduce", 256, "card", false},
    {"brightness-plus60.png", "brightness", 60, "card"},
    {"brightness-minus60.png", "brightness", -60, "card"},
    {"brightness-plus60-area.png", "brightness", 60, "card", true, true},
    {"gamma-20.png", "gamma", 20, "card"},
    {"gamma-30.png", "gamma", 30, "card"},
    {"blur-5.png", "blur", 5, "card"},
    {"blur-15-area.png", "blur", 15, "card", true, true},
    {"engrave-6.png", "engrave", 6, "card"},
    {"sharpen-5.png", "sharpen", 5, "card"},
    {"sharpen-minus10.png", "sharpen", -10, "card"},
    {"bleed-50.png", "bleed", 50, "card"},
    {"bleed-100.png", "bleed", 100, "card"},
};

int RunDemo(const std::string& outdir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(outdir, ec);
    if (ec || !fs::is_directory(outdir)) {
        std::string why = outdir + ": cannot create the folder";
        if (ec) why += ": ", why += ec.message();
        Fail(why);
        return kExitFailure;
    }
    std::map<std::string, Dib> made;
    Dib card(cli::MakeTestCard());
    if (!card) {
        Fail("out of memory for the test card");
        return kExitFailure;
    }
    int status = 0;
    auto write = [&](const std::string& file, HGLOBAL dib, const std::string& what) {
        const std::string path = (fs::path(outdir) / file).string();
        std::string error;
        if (!cli::WriteImageFile(path, dib, error)) {
            Fail(path + ": " + error);
            status = kExitFailure;
            return;
        }
        std::printf("%s  %dx%d, %s  %s\n", path.c_str(), GetDIBWidth(dib), GetDIBHeight(dib),
                    DepthText(GetDIBBitPerPixel(dib)).c_str(), what.c_str());
        std::fflush(stdout);
    };
    write("card.png", card.get(), "test card");
    write("card.bmp", card.get(), "test card");
    made["card"] = std::move(card);

    const RECT scene{cli::kCardWidth / 2, cli::kCardHeight * 9 / 20, cli::kCardWidth, cli::kCardHeight};
    for (const DemoStep& step : kDemoSteps) {
        const Operation* op = cli::FindOperation(step.op);
        auto input = made.find(step.from);
        if (!op || input == made.end()) {
            Fail(std::string("skipped ") + step.file + ": " + step.from + " was not made");
            continue;
        }
        cli::OperationArgs args;
        args.value = step.value;
        args.dither = step.dither;
        if (step.area) args.area = scene;
        // The command that gives the same file.
        char what[160];
        std::snprintf(what, sizeof what, "%s", step.op);
        auto add = [&what](const char* format, auto... values) {
            const size_t used = std::strlen(what);
            std::snprintf(what + used, sizeof what - used, format, values...);
        };
        if (op->value_name) add(" %d", step.value);
        if (!step.dither) add(" --no-dither");
        if (step.area)
            add(" --area %d,%d,%d,%d", static_cast<int>(scene.left), static_cast<int>(scene.top),
                static_cast<int>(scene.right), static_cast<int>(scene.bottom));
        add(" of %s", std::strcmp(step.from, "card") == 0 ? "card.png" : step.from);
        bool missing = false;
        Dib result = RunOperation(*op, input->second.get(), args, std::string(step.file) + ": ", &missing);
        if (!result) {
            // A function not yet in the library is skipped; a failing one fails the demo.
            if (!missing) status = kExitFailure;
            continue;
        }
        write(step.file, result.get(), what);
        made[step.file] = std::move(result);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    SetMessageBoxHandler(OnMessageBox);
    g_term.progress = isatty(STDERR_FILENO) == 1;
    if (g_term.progress) SetDialogUpdateHandler(OnDialogUpdate);

    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        PrintHelp();
        return kExitUsage;
    }
    const std::string command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (IsHelp(command)) {
        PrintHelp();
        return 0;
    }
    if (command == "help") {
        if (rest.empty()) {
            PrintHelp();
            return 0;
        }
        if (const Operation* op = cli::FindOperation(rest[0])) {
            PrintOperationHelp(*op);
            return 0;
        }
        if (rest[0] == "info" || rest[0] == "demo") {
            PrintCommandHelp(rest[0]);
            return 0;
        }
        Fail("no operation " + rest[0] + " (see teskor --help)");
        return kExitUsage;
    }
    if (command == "info" || command == "demo") {
        if (rest.size() == 1 && IsHelp(rest[0])) {
            PrintCommandHelp(command);
            return 0;
        }
        if (rest.size() != 1) {
            Fail("usage: teskor " + command + (command == "info" ? " FILE" : " OUTDIR"));
            return kExitUsage;
        }
        return command == "info" ? RunInfo(rest[0]) : RunDemo(rest[0]);
    }
    const Operation* op = cli::FindOperation(command);
    if (!op) {
        Fail("no operation " + command + " (see teskor --help)");
        return kExitUsage;
    }
    return RunSingle(*op, rest);
}
