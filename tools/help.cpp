// The tool's texts.
#include "help.h"

#include "image_io.h"
#include "other_formats.h"
#include "test_card.h"

#include <cstring>
#include <string_view>
#include <vector>

#ifndef TESKOR_TOOL_VERSION
// Builds and prints the tool's usage lines, help, version, man page and bash completion. The
// wording sits in constant tables and small functions that return strings, and the terminal help
// and the man page both draw on them, so a change to an option or a description reaches both.
// Names, values and summaries of the operations come from Operations() and Signature(), so the
// lists follow the operation table. Text meant for the man page goes through Roff where it may
// hold characters that roff treats specially; the terminal help prints it as it stands.
#define TESKOR_TOOL_VERSION "0"
#endif

namespace cli {

namespace {

// The first entry is printed after "Usage: " and the others after seven spaces, the width of that
// prefix, so that the commands line up. The man page lists the same strings under its synopsis.
constexpr const char* kSynopsis[] = {
    "teskor OPERATION [VALUE] [options] INPUT OUTPUT",
    "teskor OPERATION [VALUE] [options] + OPERATION [VALUE] [options] ... INPUT OUTPUT",
    "teskor OPERATION [VALUE] [options] [+ ...] -o DIR INPUT...",
    "teskor info [--background COLOUR] FILE",
    "teskor gallery OUTDIR [INPUT]",
    "teskor demo OUTDIR",
    "teskor [OPERATION] --help",
    "teskor --version",
};

// The format lists are asked for at run time, so this text follows the formats the readers and
// writers report. The line breaks are part of the text: the man page prints it between .nf and
// .fi, which keeps them.
std::string Description() {
    return "Applies the library's operations to pictures.  INPUT is read by its\n"
           "content: " +
           InputFormatList() +
           " (BMP of 1 to 32 bits, also\n"
           "run-length-encoded).  OUTPUT gets the format of its extension or of\n"
           "--format: " +
           OutputFormatList() +
           ".  \"-\" reads standard input or writes\n"
           "standard output.  OUTPUT appears only when everything succeeded; it is\n"
           "never left half written, not even on Ctrl-C, and a symbolic link is\n"
           "written through with the file's permissions kept.\n"
           "\n"
           "Transparency is flattened onto the --background colour (default white).\n"
           "Resolution is kept, and PNG text chunks are kept in PNG output.  The\n"
           "filters widen palette inputs to 24 bits; their results are 24-bit.\n"
           "\n"
           "Several operations separated by \"+\" form a pipeline: each works on the\n"
           "result of the one before, and only the last result is written:\n"
           "  teskor blur 5 + sharpen 3 + reduce 16 in.png out.png\n"
           "With -o DIR every INPUT is processed in turn into DIR under its own name;\n"
           "one line is printed per file written, a failing file is reported and the\n"
           "others are still done.";
}

// One row of the option list. The option holds the bare option, then a space and its value if it
// takes one; the text may hold line breaks but no indentation, which PrintHelp adds.
struct OptionText {
    const char* option;
    const char* text;
};
// The bash completion cuts the option string at its first space, so "-o DIR" offers "-o". A new
// row here therefore reaches the help, the man page and the completion without further work.
constexpr OptionText kOptions[] = {
    {"--area L,T,R,B", "the operations whose usage shows it: work only\n"
                       "inside this rectangle (pixels from the top-left\n"
                       "corner, right and bottom exclusive)"},
    {"--no-dither", "reduce: no error diffusion"},
    {"--background COLOUR", "colour under transparent pixels: white (default),\n"
                            "black, #RRGGBB or R,G,B (after rotate: the\n"
                            "colour of the corners, R,G,B)"},
    {"--quality N", "JPEG and WebP quality, 1 to 100 (default 90; WebP\n"
                    "at 100 is lossless)"},
    {"--format FORMAT", "output format: bmp, png, jpeg, tiff or webp\n"
                        "(needed for standard output)"},
    {"-o DIR", "write every INPUT into DIR, under its own name"},
    {"--help", "this text, or with an operation its details"},
    {"--version", "the tool's version and the library's (DIBGetVersion)"},
};

// The man page prints this without Roff, so it must hold no backslash and must not begin with a
// dot or an apostrophe.
constexpr const char* kStatus = "Exit status: 0 done, 1 failed (in a batch: any file failed), 2 wrong arguments.";

std::string GalleryHelp() {
    return "Writes the result of every operation on the built-in " + std::to_string(kCardWidth) + "x" +
           std::to_string(kCardHeight) +
           " test card (or on INPUT) into OUTDIR, with index.html: a contact\n"
           "sheet with a thumbnail of every result, the command line that makes it\n"
           "and the time it took.  Open OUTDIR/index.html in a browser.";
}

std::string DemoHelp() {
    return "Draws the built-in " + std::to_string(kCardWidth) + "x" + std::to_string(kCardHeight) +
           " test card (colour bars, grey wedge, colour ramps,\n"
           "fine lines, a zone plate and a smooth scene) and writes into OUTDIR, which\n"
           "is created if needed: card.png and card.bmp, every depth conversion, grey,\n"
           "invert, reductions, the filters, the geometric, colour and tone\n"
           "operations, the mosaic and the artistic effects, one line for every\n"
           "file written.\n"
           "teskor gallery OUTDIR shows the same results on one page.";
}

constexpr const char* kInfoHelp =
    "Prints the file's format and, as the library sees the loaded picture, its\n"
    "size, bits per pixel, colour count (GetColorsInPalette) and row stride;\n"
    "whether transparency was flattened onto the background, and the file's\n"
    "text chunks.";

// The words of a text as a roff paragraph: line starts that roff would
// take for requests are escaped.
std::string Roff(std::string_view text) {
    // The beginning of the text counts as a line start, hence the flag begins as true. For example
    // ".a-b" becomes "\&.a\-b": the zero-width "\&" keeps roff from reading the dot as a request,
    // and "\-" prints a plain minus that can be copied into a shell.
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
        line_start = c == '\n';
    }
    return out;
}

}  // namespace

// Joins the name, the positional values from Signature and then the optional parts in brackets.
// Parameters that are not positional come last, before the file names.
std::string UsageOf(const Operation& op) {
    std::string u = std::string("teskor ") + op.name;
    const std::string values = Signature(op);
    if (!values.empty()) u += " " + values;
    if (op.takes_area) u += " [--area L,T,R,B]";
    if (op.takes_dither) u += " [--no-dither]";
    // A parameter without a shown value is a bare switch and gets just its name in the brackets;
    // one with a shown value gets the name, a space and that value.
    for (const Param& p : op.params)
        if (!IsPositional(p)) u += std::string(" [") + p.name + (p.shown ? std::string(" ") + p.shown : "") + "]";
    return u + " INPUT OUTPUT";
}

void PrintHelp(FILE* to) {
    std::fprintf(to, "Usage: %s\n", kSynopsis[0]);
    for (size_t i = 1; i < std::size(kSynopsis); ++i) std::fprintf(to, "       %s\n", kSynopsis[i]);
    std::fprintf(to, "\n%s\n\nOperations:\n", Description().c_str());
    for (const Operation& op : Operations()) {
        const std::string values = Signature(op);
        // The head is padded to 20 columns but not cut, so a longer one pushes its summary to the
        // right instead of losing characters.
        std::string head = std::string(op.name) + (values.empty() ? "" : " " + values);
        std::fprintf(to, "  %-20s %s\n", head.c_str(), op.summary);
    }
    std::fprintf(to, "\nOptions:\n");
    for (const OptionText& o : kOptions) {
        std::string text = o.text;
        // Indents continuation lines by 23 columns: two leading spaces, the 20-column option field
        // and one space. The step of 24 passes the line break and the 23 inserted spaces, so the
        // search goes on in the original text.
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 24) text.insert(at + 1, 23, ' ');
        std::fprintf(to, "  %-20s %s\n", o.option, text.c_str());
    }
    std::fprintf(to,
                 "\nOther commands:\n"
                 "  info FILE            size, depth, colour count and row stride of a picture\n"
                 "  gallery OUTDIR [IN]  every operation's result and an index.html contact sheet\n"
                 "  demo OUTDIR          the test card and every operation's result as PNG files\n"
                 "\n%s\n",
                 kStatus);
}

void PrintOperationHelp(const Operation& op, FILE* to) {
    std::fprintf(to, "Usage: %s\n\n%s\n", UsageOf(op).c_str(), op.help);
    if (op.takes_area)
        std::fprintf(to, "  --area L,T,R,B   change only this rectangle (palette pictures become 24 bits)\n");
    std::fprintf(to, "Library functions: %s\n", op.exports);
}

// Prints nothing and returns false for an unknown name, so the caller can go on to look it up
// elsewhere or report it.
bool PrintCommandHelp(const std::string& name, FILE* to) {
    if (name == "info")
        std::fprintf(to, "Usage: teskor info [--background COLOUR] FILE\n\n%s\n", kInfoHelp);
    else if (name == "demo")
        std::fprintf(to, "Usage: teskor demo OUTDIR\n\n%s\n", DemoHelp().c_str());
    else if (name == "gallery")
        std::fprintf(to, "Usage: teskor gallery OUTDIR [INPUT]\n\n%s\n", GalleryHelp().c_str());
    else
        return false;
    return true;
}

void PrintVersion(FILE* to) {
    // The library's number is asked of the library at run time, while the tool's own is fixed when
    // the tool is built.
    const unsigned v = DIBGetVersion();
    std::fprintf(to, "teskor %s\nlibrary TESKOR32, DIBGetVersion 0x%04X\n", TESKOR_TOOL_VERSION, v);
}

void PrintManPage(FILE* to) {
    std::fprintf(to, ".TH TESKOR 1 \"\" \"teskor %s\" \"User Commands\"\n.SH NAME\nteskor \\- image operations of the "
                     "TESKOR32 library on picture files\n.SH SYNOPSIS\n.nf\n",
                 TESKOR_TOOL_VERSION);
    // The synopsis stands between .nf and .fi, which switch line filling off and on again; without
    // them roff would run the commands together into one paragraph.
    for (const char* s : kSynopsis) std::fprintf(to, "%s\n", Roff(s).c_str());
    std::fprintf(to, ".fi\n.SH DESCRIPTION\n.nf\n%s\n.fi\n.SH OPERATIONS\n", Roff(Description()).c_str());
    for (const Operation& op : Operations()) {
        const std::string values = Signature(op);
        // The space between name and values is printed just when there are values. The operation's
        // name goes out without Roff, so it must not hold a backslash.
        std::fprintf(to, ".TP\n.B %s%s%s\n.nf\n%s\n", op.name, values.empty() ? "" : " ", Roff(values).c_str(),
                     Roff(op.help).c_str());
        std::fprintf(to, "Library functions: %s\n.fi\n", op.exports);
    }
    std::fprintf(to, ".SH OPTIONS\n");
    // Unlike the operations, the option texts are not put between .nf and .fi, so roff fills their
    // lines to the page width and the hand-made breaks act as spaces.
    for (const OptionText& o : kOptions) std::fprintf(to, ".TP\n.B %s\n%s\n", Roff(o.option).c_str(), Roff(o.text).c_str());
    std::fprintf(to, ".SH COMMANDS\n.TP\n.B info FILE\n.nf\n%s\n.fi\n.TP\n.B gallery OUTDIR [INPUT]\n.nf\n%s\n.fi\n"
                     ".TP\n.B demo OUTDIR\n.nf\n%s\n.fi\n.SH EXIT STATUS\n%s\n",
                 Roff(kInfoHelp).c_str(), Roff(GalleryHelp()).c_str(), Roff(DemoHelp()).c_str(), kStatus);
}

void PrintBashCompletion(FILE* to) {
    // The list begins with "--help" so that the later words can each be added with a space in
    // front. The loop over the table then skips that option to avoid offering it twice.
    std::string ops, options = "--help";
    for (const Operation& op : Operations()) ops += std::string(ops.empty() ? "" : " ") + op.name;
    for (const OptionText& o : kOptions) {
        const std::string_view word(o.option, std::strcspn(o.option, " "));
        if (word != "--help") options.append(" ").append(word);
    }
    // The options of the operation being written: the last one named.
    std::string own;
    for (const Operation& op : Operations()) {
        std::string words;
        // "--background" is left out because it is already among the general options, which the
        // script offers for whatever operation is being typed.
        for (const Param& p : op.params)
            if (!IsPositional(p) && std::string_view(p.name) != "--background") words.append(" ").append(p.name);
        // Makes one branch of the script's case statement, such as: name) extra="--x --y" ;; where
        // substr(1) drops the leading space. The names go into the script unquoted, so they must
        // hold no characters special to the shell.
        if (!words.empty()) own.append("            ").append(op.name).append(")").append(" extra=\"").append(words.substr(1)).append("\" ;;\n");
    }
    // The script finds the current operation by starting from word 1 and taking the word after
    // each "+". In "teskor blur 5 + sharpen -" word 3 is the "+", so word 4, sharpen, decides the
    // extra options. The three %s take the operations, the case branches and the general options
    // in this order; a literal percent sign would have to be doubled. The format names after
    // --format are written out here and must be kept in step with the option table.
    std::fprintf(to,
                 "# bash completion for teskor\n"
                 "_teskor() {\n"
                 "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                 "    local ops=\"%s\"\n"
                 "    case $prev in\n"
                 "        --format) COMPREPLY=($(compgen -W \"bmp png jpeg tiff webp\" -- \"$cur\")); return ;;\n"
                 "        --background) COMPREPLY=($(compgen -W \"white black\" -- \"$cur\")); return ;;\n"
                 "        -o|gallery|demo) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
                 "    esac\n"
                 "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
                 "        COMPREPLY=($(compgen -W \"$ops info gallery demo help --help --version\" -- \"$cur\"))\n"
                 "    elif [ \"$prev\" = + ]; then\n"
                 "        COMPREPLY=($(compgen -W \"$ops\" -- \"$cur\"))\n"
                 "    elif [[ $cur == -* ]]; then\n"
                 "        local i op=${COMP_WORDS[1]} extra=\"\"\n"
                 "        for ((i = 2; i < COMP_CWORD; ++i)); do\n"
                 "            [ \"${COMP_WORDS[i-1]}\" = + ] && op=${COMP_WORDS[i]}\n"
                 "        done\n"
                 "        case $op in\n"
                 "%s"
                 "        esac\n"
                 "        COMPREPLY=($(compgen -W \"%s $extra\" -- \"$cur\"))\n"
                 "    else\n"
                 "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                 "    fi\n"
                 "}\n"
                 "complete -o filenames -F _teskor teskor\n",
                 ops.c_str(), own.c_str(), options.c_str());
}

}  // namespace cli
