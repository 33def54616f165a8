// teskor: the library's operations on picture files from the command line.
#include "gallery.h"
#include "help.h"
#include "image_io.h"
#include "operations.h"
#include "test_card.h"

#include "dib_block.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using cli::Operation;
namespace fs = std::filesystem;

// Exit status 1 means work that failed: reading, running an operation, writing or making the
// output folder. Status 2 means the command line was refused, including an --area that does not
// suit the picture. A batch folds both into 1.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// ---- messages and progress on standard error --------------------------------

struct Terminal {
    bool progress = false;  // standard error is a terminal
    bool line_shown = false;
    std::string label;      // the running operation
    std::string stage;      // its stage, in English
    // The last text written, so that a repeated percentage causes no new output.
    std::string drawn;
    // This count grows and is not reset. RunOperation compares it before and after a run to learn
    // whether the library has already reported the failure.
    int boxes = 0;          // library messages printed so far
} g_term;

// The carriage return and the erase sequence wipe the progress line, so that a message starts in
// column one. Forgetting the drawn text matters too: otherwise DrawProgress would take an
// identical next line as still visible and skip it.
void ClearProgress() {
    if (!g_term.line_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    g_term.line_shown = false;
    g_term.drawn.clear();
}

// An empty label means that no operation is being shown. RunOperation sets the label only when
// progress is wanted and clears it afterwards, so callbacks arriving at other times draw nothing.
void DrawProgress(int percent) {
    if (g_term.label.empty()) return;
    std::string line = "teskor: " + g_term.label;
    if (!g_term.stage.empty()) line.append(": ").append(g_term.stage);
    line.append(" ").append(std::to_string(percent)).append("%");
    if (line == g_term.drawn) return;
    // The text is written over the old line and the rest of that line is erased; without the
    // erase, going from 100% to 5% would leave stray characters behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    g_term.line_shown = true;
    g_term.drawn = line;
}

// Stands in for the library's message box: the text goes to standard error and the answer is IDOK
// at once, since nobody is there to press a button. The title and the button flags are ignored.
int OnMessageBox(const char* text, const char*, UINT) {
    ClearProgress();
    std::fprintf(stderr, "teskor: %s\n", text);
    ++g_term.boxes;
    return IDOK;
}

// The reduction dialog: control 103 holds the step text, 102 the
// percentage.  The tool shows its own English name of the step.
void OnDialogUpdate(HWND, int control, const char* text) {
    if (control == 103) {
        const char* stage = cli::ReductionStage(text);
        // A step text without an English name clears the stage, so the line falls back to the
        // operation and its percentage instead of keeping the previous step's name.
        g_term.stage = stage ? stage : "";
        DrawProgress(0);
    } else if (control == 102) {
        DrawProgress(std::atoi(text));
    }
}

void OnProgress(int percent, const char* stage) {
    // A null stage keeps the one reported before, so a caller can name the stage once and then
    // send percentages alone.
    if (stage) g_term.stage = stage;
    DrawProgress(percent);
}

// Shared by the argument parsers, the pipeline and the gallery. It removes the progress line
// first, so the message does not run on from a half-drawn percentage.
void Fail(const std::string& text) {
    ClearProgress();
    std::fprintf(stderr, "teskor: %s\n", text.c_str());
}

// ---- arguments ---------------------------------------------------------------

// An integer; one that does not fit an int becomes LLONG_MIN or LLONG_MAX.
bool ParseNumber(const std::string& s, long long& out) {
    if (s.empty()) return false;
    size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
    if (i == s.size()) return false;
    // strtoll alone would accept leading blanks and stop quietly at trailing text, so "12px" would
    // pass as 12. Checking the digits first makes the whole word count.
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    // Saturating keeps "not a number" apart from "out of range". For example, 3000000000 returns
    // true with LLONG_MAX, and the caller's own range check can then refuse it with a fitting
    // message.
    out = errno == ERANGE || v < INT_MIN || v > INT_MAX ? (s[0] == '-' ? LLONG_MIN : LLONG_MAX) : v;
    return true;
}

bool ParseInt(const std::string& s, int& out) {
    long long v;
    // The saturated values of ParseNumber lie outside the int range, so an oversized number fails
    // here and out stays unchanged.
    if (!ParseNumber(s, v) || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseArea(const std::string& s, RECT& r) {
    int v[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        // The first three numbers must end at a comma and the fourth runs to the end of the text.
        // With "10,20,110,70" the fields start at 0, 3, 6 and 10; with a fifth number the last
        // field would be "70,5", which ParseInt refuses.
        const size_t comma = i < 3 ? s.find(',', at) : s.size();
        if (comma == std::string::npos || !ParseInt(s.substr(at, comma - at), v[i])) return false;
        at = comma + 1;
    }
    // The result is written once all four numbers have parsed. Their order and bounds are not
    // examined here, because the picture size is unknown until Process calls CheckArea.
    r = RECT{v[0], v[1], v[2], v[3]};
    return true;
}

bool IsHelp(const std::string& s) { return s == "--help" || s == "-h"; }

// Options common to every command that reads and writes pictures.
struct Settings {
    cli::ReadOptions read;
    cli::WriteOptions write;
    // Empty selects the form with one input and one output; RunPipeline decides between the two
    // forms by this field alone.
    std::string outdir;  // -o DIR: several inputs
};

// One operation of a pipeline.
struct Step {
    // Not owned. RunPipeline creates a step after a successful lookup, so the code that runs the
    // steps uses this pointer without a null test.
    const Operation* op;
    cli::OperationArgs args;
};

// NotMine leaves the index where it was and prints nothing, so another parser can try the same
// word. Bad means that the message is already out and the caller has only to return the usage
// status.
enum class Parsed { Taken, NotMine, Bad };

// Takes a global option at words[i] (advancing i past its value).
Parsed TakeGlobalOption(const std::vector<std::string>& words, size_t& i, Settings& s) {
    const std::string& w = words[i];
    std::string name = w, value;
    const size_t eq = w.find('=');
    // Only long options are split at the equals sign. "-o=DIR" is therefore not recognised; the
    // short form takes its value from the next word.
    const bool inline_value = w.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inline_value) name = w.substr(0, eq), value = w.substr(eq + 1);
    // The name is tested before a value is fetched, so a word that belongs to nobody here does not
    // swallow the word after it.
    if (name != "--background" && name != "--quality" && name != "--format" && name != "-o" && name != "--output-dir")
        return Parsed::NotMine;
    if (!inline_value) {
        if (i + 1 == words.size()) {
            Fail(name + " needs a value");
            return Parsed::Bad;
        }
        // The following word is taken whatever it looks like, even with a leading dash. Moving i
        // here lets the caller's loop step past both words.
        value = words[++i];
    }
    if (name == "--background") {
        if (!cli::ParseColour(value, s.read.background)) {
            Fail("--background takes white, black, #RRGGBB or R,G,B (0 to 255), not '" + value + "'");
            return Parsed::Bad;
        }
    } else if (name == "--quality") {
        long long q;
        // Going through ParseNumber means that a value too large for an int arrives saturated and
        // fails the same range test, which makes the later cast to int exact.
        if (!ParseNumber(value, q) || q < 1 || q > 100) {
            Fail("--quality must be 1 to 100, not '" + value + "'");
            return Parsed::Bad;
        }
        s.write.quality = static_cast<int>(q);
    } else if (name == "--format") {
        s.write.format = cli::FormatForName(value);
        if (!s.write.format || !cli::Writes(*s.write.format)) {
            Fail("--format: cannot write '" + value + "' (this build writes " + cli::OutputFormatList() + ")");
            return Parsed::Bad;
        }
    } else {
        s.outdir = value;
    }
    return Parsed::Taken;
}

// Takes an option of the step at words[i].
Parsed TakeStepOption(const std::vector<std::string>& words, size_t& i, Step& step) {
    const std::string& w = words[i];
    const Operation& op = *step.op;
    if (w == "--area" || w.rfind("--area=", 0) == 0) {
        if (!op.takes_area) {
            Fail(std::string(op.name) + " has no option --area (see teskor " + op.name + " --help)");
            return Parsed::Bad;
        }
        std::string value;
        if (w == "--area") {
            if (i + 1 == words.size()) {
                Fail("--area needs L,T,R,B");
                return Parsed::Bad;
            }
            value = words[++i];
        } else {
            // Seven is the length of "--area=", so the remainder is the value itself.
            value = w.substr(7);
        }
        RECT r;
        if (!ParseArea(value, r)) {
            Fail("--area needs four integers L,T,R,B, not '" + value + "'");
            return Parsed::Bad;
        }
        step.args.area = r;
        return Parsed::Taken;
    }
    // --dither alone (diffuse, as by default) or with the way of diffusing.
    auto dither_word = [&] {
        // Looks one word ahead without consuming it, parsing into a scratch vector. If the word is
        // a valid value of the operation's --dither parameter, the general loop below takes both
        // words; if not, as with a file name, --dither stands alone and the word is left for
        // later.
        for (const cli::Param& p : op.params) {
            std::vector<double> v;
            if (p.name == std::string("--dither") && i + 1 < words.size() && cli::ParseParam(p, words[i + 1], v).empty())
                return true;
        }
        return false;
    };
    if (w == "--no-dither" || (w == "--dither" && op.takes_dither && !dither_word())) {
        // Only --no-dither can get in here, since the condition above lets --dither through just
        // for operations that take it. Elsewhere --dither goes on to the parameter loop and may
        // end as NotMine.
        if (!op.takes_dither) {
            Fail(std::string(op.name) + " has no option " + w + " (see teskor " + op.name + " --help)");
            return Parsed::Bad;
        }
        step.args.dither = w == "--dither";
        return Parsed::Taken;
    }
    // The index k ties three lists together: the operation's parameters, the parsed numbers in
    // args.params and the original words in args.texts. They must keep the same order and length.
    for (size_t k = 0; k < op.params.size(); ++k) {
        const cli::Param& p = op.params[k];
        // Positional parameters are read by RunPipeline before the options, so their names are not
        // accepted as options here.
        if (cli::IsPositional(p)) continue;
        const std::string name = p.name;
        const bool inline_value = w.rfind(name + "=", 0) == 0;
        if (w != name && !inline_value) continue;
        // A count of zero marks a plain switch. Its presence is recorded as the single value 1,
        // and a form such as name=value is refused.
        if (p.count == 0) {
            if (inline_value) {
                Fail(std::string(op.name) + ": " + name + " takes no value");
                return Parsed::Bad;
            }
            step.args.params[k].assign(1, 1);
            step.args.texts[k] = "1";
            return Parsed::Taken;
        }
        if (!inline_value && i + 1 == words.size()) {
            Fail(std::string(op.name) + ": " + name + " needs " + p.shown);
            return Parsed::Bad;
        }
        const std::string value = inline_value ? w.substr(name.size() + 1) : words[++i];
        // ParseParam returns an empty string on success and the complaint otherwise, as the check
        // functions called in RunPipeline do.
        const std::string bad = cli::ParseParam(p, value, step.args.params[k]);
        if (!bad.empty()) {
            Fail(std::string(op.name) + ": " + bad);
            return Parsed::Bad;
        }
        step.args.texts[k] = value;
        return Parsed::Taken;
    }
    return Parsed::NotMine;
}

// A lone "-" is not an option, because it names standard output, and neither is a dash followed by
// a digit, so -5 can serve as a value.
bool IsOptionWord(const std::string& w) { return w.size() > 1 && w[0] == '-' && !(w[1] >= '0' && w[1] <= '9'); }

// ---- running -----------------------------------------------------------------

struct DibFree {
    void operator()(void* h) const {
        // With this deleter a Dib owns its memory handle, and the many early returns below free
        // the picture without code of their own.
        if (h) GlobalFree(h);
    }
};
using Dib = std::unique_ptr<void, DibFree>;

// Runs an operation with the progress line fed; prints its failure and its
// note.  `missing` tells that the library function is not in this build.
Dib RunOperation(const Operation& op, HGLOBAL input, cli::OperationArgs args, const std::string& context,
                 bool* missing = nullptr, bool quiet = false) {
    // args is a copy, so hooking up the callback does not alter the caller's step, which a batch
    // uses again for the next input.
    if (g_term.progress) {
        args.progress = OnProgress;
        g_term.label = op.name;
    }
    const int boxes = g_term.boxes;
    cli::OperationResult r = op.run(input, args);
    // The line goes before the note or failure is printed. Label and stage are emptied as well, so
    // that the next operation does not start under the stage name of this one.
    ClearProgress();
    g_term.label.clear();
    g_term.stage.clear();
    // A library message already said what went wrong.
    if (!r.dib && (r.missing || g_term.boxes == boxes)) Fail(context + r.error);
    if (r.dib && !r.note.empty() && !quiet) std::fprintf(stderr, "teskor: %s%s\n", context.c_str(), r.note.c_str());
    if (missing) *missing = r.missing;
    // The result passes to the caller, and a null Dib signals failure. The input stays with
    // whoever passed it in.
    return Dib(r.dib);
}

// Reads one input, runs the steps in order and writes the output.
int Process(const std::vector<Step>& steps, const std::string& input, const std::string& output, const Settings& s,
            const std::string& context) {
    std::string error;
    cli::SourceInfo info;
    Dib picture(cli::ReadImageFile(input, error, &info, s.read));
    if (!picture) {
        Fail(input + ": " + error);
        return kExitFailure;
    }
    for (const Step& step : steps) {
        // The size is read anew for each step, since an earlier one may have changed it; an area
        // is measured against the picture its step really receives.
        const LONG w = GetDIBWidth(picture.get()), h = GetDIBHeight(picture.get());
        if (step.args.area) {
            if (const char* bad = cli::CheckArea(*step.args.area, w, h)) {
                Fail(context + step.op->name + " --area: " + bad + " (" + std::to_string(w) + "x" +
                     std::to_string(h) + ")");
                return kExitUsage;
            }
        }
        // The input is still owned by picture during the call, so an operation has to return a
        // block of its own. Handing back the input would give it two owners and free it twice.
        Dib next = RunOperation(*step.op, picture.get(), step.args, context + step.op->name + ": ");
        if (!next) return kExitFailure;
        picture = std::move(next);
    }
    // Working on a copy leaves the shared settings untouched for the next input. The texts pointer
    // refers to the local info, which lives until the write is done.
    cli::WriteOptions write = s.write;
    write.texts = &info.texts;
    if (!cli::WriteImageFile(output, picture.get(), error, write)) {
        Fail(output + ": " + error);
        return kExitFailure;
    }
    return 0;
}

// The output of one input of a batch: DIR/NAME with the extension of
// --format, else the input's own when this build writes it, else .png.
std::string BatchOutput(const std::string& dir, const std::string& input, const Settings& s) {
    // Only the last part of the input path is kept, so pictures from different folders all land
    // directly in dir.
    fs::path name = fs::path(input).filename();
    std::string ext = name.extension().string();
    if (s.write.format) {
        // Formats are compared, not spellings, so another accepted name for the same format still
        // yields the extension listed here.
        for (const char* e : {"bmp", "png", "jpg", "tif", "webp"})
            if (cli::FormatForName(e) == s.write.format) ext = std::string(".") + e;
    } else {
        const auto f = cli::FormatForPath(input);
        if (!f || !cli::Writes(*f)) ext = ".png";
    }
    name.replace_extension(ext);
    return (fs::path(dir) / name).string();
}

// teskor OP [VALUE] [options] [+ OP [VALUE] [options] ...] INPUT OUTPUT
// teskor OP [VALUE] [options] [+ ...] -o DIR INPUT...
int RunPipeline(const std::vector<std::string>& words) {
    Settings settings;
    std::vector<Step> steps;
    std::vector<std::string> files;
    bool options_done = false;
    size_t i = 0;
    // Steps: an operation, its value, its options; "+" starts the next.
    for (;;) {
        // There is a word at i on every pass: main calls with at least the operation's name, and a
        // trailing "+" is refused before the loop comes round again.
        const Operation* op = cli::FindOperation(words[i]);
        if (!op) {
            Fail("no operation " + words[i] + " (see teskor --help)");
            return kExitUsage;
        }
        Step step{op, cli::DefaultArgs(*op)};
        ++i;
        if (i < words.size() && IsHelp(words[i])) {
            cli::PrintOperationHelp(*op, stdout);
            return 0;
        }
        if (op->value_name) {
            long long v;
            // Two kinds of mistake are told apart. A plain word was probably meant as the value
            // and is quoted back; an option, a "+" or the end of the line means the value was left
            // out, so the usage is shown.
            if (i == words.size() || !ParseNumber(words[i], v)) {
                if (i < words.size() && !IsOptionWord(words[i]) && words[i] != "+")
                    Fail(std::string(op->name) + ": " + op->value_name + " must be an integer, not '" + words[i] + "'");
                else
                    Fail("usage: " + cli::UsageOf(*op));
                return kExitUsage;
            }
            // The check receives the wide number, so saturated input reaches it too. The cast to
            // int further down relies on this check having refused values outside the int range.
            const std::string bad = op->check_value(v);
            if (!bad.empty()) {
                Fail(std::string(op->name) + ": " + bad);
                return kExitUsage;
            }
            step.args.value = static_cast<int>(v);
            ++i;
        }
        for (size_t k = 0; k < op->params.size(); ++k) {
            const cli::Param& p = op->params[k];
            if (!cli::IsPositional(p)) continue;
            if (i < words.size() && IsHelp(words[i])) {
                cli::PrintOperationHelp(*op, stdout);
                return 0;
            }
            // For parameters with words set, a word starting with a dash is handed to ParseParam
            // instead of being treated as an option that arrived too early.
            if (i == words.size() || words[i] == "+" || (IsOptionWord(words[i]) && !p.words)) {
                Fail("usage: " + cli::UsageOf(*op));
                return kExitUsage;
            }
            const std::string bad = cli::ParseParam(p, words[i], step.args.params[k]);
            if (!bad.empty()) {
                Fail(std::string(op->name) + ": " + bad);
                return kExitUsage;
            }
            step.args.texts[k] = words[i];
            ++i;
        }
        bool next_step = false;
        for (; i < words.size(); ++i) {
            const std::string& w = words[i];
            // After "--" a "+" counts as a file name. Otherwise it ends this step, with i moved on
            // to the word where the next operation must stand.
            if (!options_done && w == "+") {
                next_step = true;
                ++i;
                break;
            }
            // Files may be mixed with the options of the last step. They are gathered in any step,
            // but the test after the loop refuses them when another operation follows.
            if (options_done || !IsOptionWord(w)) {
                files.push_back(w);
                continue;
            }
            if (w == "--") {
                options_done = true;
                continue;
            }
            if (IsHelp(w)) {
                cli::PrintOperationHelp(*op, stdout);
                return 0;
            }
            // The operation's own options are tried first, so they win if a global option has the
            // same name. Either parser may move i past a value.
            Parsed p = TakeStepOption(words, i, step);
            if (p == Parsed::NotMine) p = TakeGlobalOption(words, i, settings);
            if (p == Parsed::Bad) return kExitUsage;
            if (p == Parsed::NotMine) {
                Fail(std::string(op->name) + " has no option " + w + " (see teskor " + op->name + " --help)");
                return kExitUsage;
            }
        }
        // Runs after the last option of the step, because such a check can depend on several
        // arguments together, and before any picture is read.
        if (op->check_args) {
            const std::string bad = op->check_args(step.args);
            if (!bad.empty()) {
                Fail(std::string(op->name) + ": " + bad);
                return kExitUsage;
            }
        }
        steps.push_back(step);
        if (!next_step) break;
        if (!files.empty()) {
            Fail("the files come after the last operation");
            return kExitUsage;
        }
        if (i == words.size()) {
            Fail("an operation must follow '+'");
            return kExitUsage;
        }
    }
    // Without a folder there must be exactly an input and an output. More files suggest a batch
    // that lacks -o; fewer bring up the usage of the last operation.
    if (settings.outdir.empty() && files.size() != 2) {
        Fail(files.size() > 2 ? "several inputs need -o DIR" : "usage: " + cli::UsageOf(*steps.back().op));
        return kExitUsage;
    }
    if (!settings.outdir.empty() && files.empty()) {
        Fail("-o DIR needs at least one input");
        return kExitUsage;
    }
    if (settings.outdir.empty()) {
        const std::string& output = files[1];
        // The output format is settled before Process starts, so a wrong extension is reported at
        // once and not after a long run of steps. An explicit --format overrides the extension.
        if (output != "-" && !settings.write.format) {
            const auto f = cli::FormatForPath(output);
            if (!f || !cli::Writes(*f)) {
                Fail(output + ": unknown output format (use " + cli::OutputFormatList() + ")");
                return kExitUsage;
            }
        }
        if (output == "-" && !settings.write.format) {
            Fail("standard output needs --format");
            return kExitUsage;
        }
        return Process(steps, files[0], output, settings, "");
    }
    std::error_code ec;
    fs::create_directories(settings.outdir, ec);
    // The folder itself is tested, not the result of create_directories, which is also false when
    // the folder already exists. The error code merely adds the reason to the message.
    if (!fs::is_directory(settings.outdir)) {
        Fail(settings.outdir + ": cannot create the folder" + (ec ? ": " + ec.message() : ""));
        return kExitFailure;
    }
    int status = 0;
    for (const std::string& input : files) {
        const std::string output = BatchOutput(settings.outdir, input, settings);
        // A failing input does not stop the batch: its messages carry its name as a prefix, the
        // others still run, and the final status remembers the failure.
        const int r = Process(steps, input, output, settings, input + ": ");
        if (r == 0) std::printf("%s -> %s\n", input.c_str(), output.c_str());
        // Flushing per input keeps the list of results in step with the messages on standard error
        // when standard output is a pipe.
        std::fflush(stdout);
        if (r != 0) status = kExitFailure;
    }
    return status;
}

HGLOBAL RunQuietly(const Operation& op, HGLOBAL input, const cli::OperationArgs& args, const std::string& context,
                   bool* missing) {
    // Releasing the Dib hands the block to the caller, who must free it. The last argument
    // suppresses the operation's note, while failures are still printed.
    return RunOperation(op, input, args, context, missing, true).release();
}

std::string DepthText(int bits) { return std::to_string(bits) + (bits == 1 ? " bit" : " bits"); }

int RunInfo(const std::vector<std::string>& words) {
    Settings settings;
    std::vector<std::string> files;
    for (size_t i = 0; i < words.size(); ++i) {
        if (IsHelp(words[i])) {
            cli::PrintCommandHelp("info", stdout);
            return 0;
        }
        if (IsOptionWord(words[i])) {
            // The prefix test lets both --background COLOUR and --background=COLOUR through to
            // TakeGlobalOption, and keeps out the global options that concern writing.
            if (words[i].rfind("--background", 0) != 0) {
                Fail("usage: teskor info [--background COLOUR] FILE");
                return kExitUsage;
            }
            if (TakeGlobalOption(words, i, settings) != Parsed::Taken) return kExitUsage;
            continue;
        }
        files.push_back(words[i]);
    }
    if (files.size() != 1) {
        Fail("usage: teskor info [--background COLOUR] FILE");
        return kExitUsage;
    }
    const std::string& path = files[0];
    std::string error;
    cli::SourceInfo source;
    Dib dib(cli::ReadImageFile(path, error, &source, settings.read));
    if (!dib) {
        Fail(path + ": " + error);
        return kExitFailure;
    }
    DWORD colours, stride;
    {
        // The header pointer belongs to the lock, so both values are copied out inside this scope,
        // and the block is unlocked before the calls below that take the handle.
        cli::BlockLock lock(dib.get());
        colours = GetColorsInPalette(lock.header());
        stride = static_cast<DWORD>(cli::HeaderRowBytes(lock.header()));
    }
    std::printf("file:    %s (%s)\n", path.c_str(), source.description.c_str());
    std::printf("size:    %d x %d pixels\n", GetDIBWidth(dib.get()), GetDIBHeight(dib.get()));
    std::printf("depth:   %s per pixel\n", DepthText(GetDIBBitPerPixel(dib.get())).c_str());
    std::printf("colours: %u%s\n", static_cast<unsigned>(colours), colours ? " in the colour table" : " (no colour table)");
    std::printf("stride:  %u bytes per row\n", static_cast<unsigned>(stride));
    if (source.flattened) {
        const COLORREF c = settings.read.background;
        std::printf("alpha:   transparency flattened onto #%02X%02X%02X (--background)\n", GetRValue(c), GetGValue(c),
                    GetBValue(c));
    }
    for (const auto& [key, text] : source.texts) std::printf("text:    %s: %s\n", key.c_str(), text.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SetMessageBoxHandler(OnMessageBox);
    // Progress is for a person watching, so it stays out of redirected output. Setting
    // TESKOR_PROGRESS, even to an empty value, turns it on regardless.
    g_term.progress = isatty(STDERR_FILENO) == 1 || std::getenv("TESKOR_PROGRESS") != nullptr;
    if (g_term.progress) SetDialogUpdateHandler(OnDialogUpdate);

    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        // Calling without arguments is a mistake, so the help goes to standard error with status
        // 2. When it is asked for, it goes to standard output with status 0.
        cli::PrintHelp(stderr);
        return kExitUsage;
    }
    const std::string command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (IsHelp(command)) {
        cli::PrintHelp(stdout);
        return 0;
    }
    if (command == "--version" || command == "-V") {
        cli::PrintVersion(stdout);
        return 0;
    }
    if (command == "help") {
        if (rest.empty()) {
            cli::PrintHelp(stdout);
            return 0;
        }
        // Operations are looked up before the other commands, so an operation's help is preferred
        // if both know the name.
        if (const Operation* op = cli::FindOperation(rest[0])) {
            cli::PrintOperationHelp(*op, stdout);
            return 0;
        }
        if (cli::PrintCommandHelp(rest[0], stdout)) return 0;
        Fail("no operation " + rest[0] + " (see teskor --help)");
        return kExitUsage;
    }
    if (command == "info") return RunInfo(rest);
    if (command == "demo" || command == "gallery") {
        if (rest.size() == 1 && IsHelp(rest[0])) {
            cli::PrintCommandHelp(command, stdout);
            return 0;
        }
        if (command == "demo" ? rest.size() != 1 : rest.empty() || rest.size() > 2) {
            Fail("usage: teskor " + command + (command == "demo" ? " OUTDIR" : " OUTDIR [INPUT]"));
            return kExitUsage;
        }
        // The gallery gets the tool's own reporting and running functions, so its messages and
        // progress look the same as those of a pipeline.
        cli::GalleryOutput out{Fail, RunQuietly};
        return command == "demo" ? cli::RunDemo(rest[0], out) : cli::RunGallery(rest[0], rest.size() == 2 ? rest[1] : "", out);
    }
    if (command == "--man") {
        cli::PrintManPage(stdout);
        return 0;
    }
    if (command == "--completion") {
        cli::PrintBashCompletion(stdout);
        return 0;
    }
    if (!cli::FindOperation(command)) {
        Fail("no operation " + command + " (see teskor --help)");
        return kExitUsage;
    }
    // The full list is passed, not rest, because RunPipeline expects the first operation's name as
    // its first word and looks it up again.
    return RunPipeline(words);
}
