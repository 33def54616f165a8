// The demo and the gallery.
#include "gallery.h"

#include "dib_block.h"
#include "image_io.h"
#include "test_card.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace cli {

namespace {

namespace fs = std::filesystem;

// HGLOBAL is a void pointer, so a unique_ptr to void with this deleter owns a global-memory block
// and gives it back through GlobalFree.
struct DibFree {
    void operator()(void* h) const {
        if (h) GlobalFree(h);
    }
};
using Dib = std::unique_ptr<void, DibFree>;

std::string DepthText(int bits) { return std::to_string(bits) + (bits == 1 ? " bit" : " bits"); }

// create_directories returns false without an error when the folder is already there, so success
// is judged by the error code and by is_directory, not by the return value. The system's reason is
// added only when there is one.
bool MakeFolder(const std::string& outdir, const GalleryOutput& out) {
    std::error_code ec;
    fs::create_directories(outdir, ec);
    if (ec || !fs::is_directory(outdir)) {
        std::string why = outdir + ": cannot create the folder";
        if (ec) why += ": ", why += ec.message();
        out.fail(why);
        return false;
    }
    return true;
}

// One result of the demo: the file, the operation and its input.
struct DemoStep {
    // Also the key under which the result is kept, so a later step can name it in `from`.
    const char* file;
    const char* op;
    // Copied into the arguments for each step, but shown in the printed command only if the
    // operation has a value_name.
    int value;
    const char* from;  // "card" or the file of an earlier step
    bool dither = true;
    bool area = false;  // only the scene at the lower right
    const char* words = nullptr;  // the positional values of operations that take several
};

// The order matters: a step that names another file in `from` must stand after the step that makes
// it, as convert-8to1.png does after convert-24to8.png. The merge step depends on an earlier one
// too, through its words: it reads engrave-6.png from the output folder. The size in
// resize-scene-double.png is twice the scene's: on a 320 x 240 card the scene is 160 x 132, which
// gives 320 x 264.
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
    {"crop.png", "crop", 0, "card", true, false, "40,30,280,210"},
    {"crop-of-4bit.png", "crop", 0, "convert-24to4.png", true, false, "40,30,280,210"},
    {"resize-half.png", "resize", 0, "card", true, false, "160 120"},
    {"resize-scene-double.png", "resize", 0, "card", true, true, "320 264"},
    {"rotate-30.png", "rotate", 0, "card", true, false, "30"},
    {"rotate-30-of-8bit.png", "rotate", 0, "convert-24to8.png", true, false, "30"},
    {"mirror-h.png", "mirror", 0, "card", true, false, "h"},
    {"mirror-both.png", "mirror", 0, "card", true, false, "both"},
    {"pinch-0.5.png", "pinch", 0, "card", true, false, "0.5"},
    {"pinch-minus1.png", "pinch", 0, "card", true, false, "-1"},
    {"whirl-120.png", "whirl", 0, "card", true, false, "120"},
    {"whirl-90-area.png", "whirl", 0, "card", true, true, "90"},
    {"wave-6-12.png", "wave", 0, "card", true, false, "6 12"},
    {"polar-100-0.png", "polar", 0, "card", true, false, "100 0"},
    {"motion-zoom-20.png", "motion", 0, "card", true, false, "zoom 20"},
    {"motion-linear-15.png", "motion", 0, "card", true, false, "linear 15"},
    {"mono.png", "mono", 0, "card"},
    {"increase-4to24.png", "increase", 0, "convert-24to4.png", true, false, "24"},
    {"increase-1to8.png", "increase", 0, "convert-24to1.png", true, false, "8"},
    {"autocontrast.png", "autocontrast", 0, "card"},
    {"enhance.png", "enhance", 0, "card", true, false, "20,30,10,10,12"},
    {"greyarea-area.png", "greyarea", 0, "card", true, true},
    {"halftone-8-45-round.png", "halftone", 0, "card", true, false, "8 45 round"},
    {"halftone-6-0-line-of-8bit.png", "halftone", 0, "convert-24to8.png", true, false, "6 0 line"},
    {"merge-engraving.png", "merge", 0, "card", true, false, "engrave-6.png"},
    {"mosaic.png", "mosaic", 0, "card"},
    {"mosaic-area.png", "mosaic", 0, "card", true, true},
    {"curl.png", "curl", 0, "card"},
    {"oil-5.png", "oil", 5, "card"},
    {"edge-10.png", "edge", 10, "card"},
    {"pixelfix-40.png", "pixelfix", 40, "card"},
    {"noise-40.png", "noise", 0, "card", true, false, "40"},
    {"spray-10.png", "spray", 0, "card", true, false, "10"},
    {"spray-30-area.png", "spray", 0, "card", true, true, "30"},
    {"jiggle-24-6.png", "jiggle", 0, "card", true, false, "24 6"},
    {"warp-3.png", "warp", 0, "card", true, false, "3"},
};

}  // namespace

// Makes the card, then runs the table from top to bottom, keeping each result in memory as
// possible input for later steps. A failed step does not end the run; it only turns the return
// value to 1. Without the folder or the card there is nothing to work on, so those return at once.
int RunDemo(const std::string& outdir, const GalleryOutput& out) {
    if (!MakeFolder(outdir, out)) return 1;
    std::map<std::string, Dib> made;
    Dib card(MakeTestCard());
    if (!card) {
        out.fail("out of memory for the test card");
        return 1;
    }
    int status = 0;
    // A failed write is reported and remembered in status, but the caller is not told. The picture
    // therefore stays available in memory to the steps that build on it.
    auto write = [&](const std::string& file, HGLOBAL dib, const std::string& what) {
        const std::string path = (fs::path(outdir) / file).string();
        std::string error;
        if (!WriteImageFile(path, dib, error)) {
            out.fail(path + ": " + error);
            status = 1;
            return;
        }
        std::printf("%s  %dx%d, %s  %s\n", path.c_str(), GetDIBWidth(dib), GetDIBHeight(dib),
                    DepthText(GetDIBBitPerPixel(dib)).c_str(), what.c_str());
        // Flushed so that each line appears as its file is done, even when the output goes to a
        // pipe.
        std::fflush(stdout);
    };
    write("card.png", card.get(), "test card");
    write("card.bmp", card.get(), "test card");
    // After the move `card` is empty, so both card files have to be written before this.
    made["card"] = std::move(card);

    // The multiplication comes first because 9 / 20 alone would be 0 in integers. For a card of
    // 320 x 240 the rectangle is 160,108 to 320,240.
    const RECT scene{kCardWidth / 2, kCardHeight * 9 / 20, kCardWidth, kCardHeight};
    for (const DemoStep& step : kDemoSteps) {
        const Operation* op = FindOperation(step.op);
        auto input = made.find(step.from);
        if (!op || input == made.end()) {
            // Status is left alone: if the input is absent because its own step failed, that
            // failure has been counted already, and if its function was missing it is not to
            // count.
            out.fail(std::string("skipped ") + step.file + ": " + step.from + " was not made");
            continue;
        }
        OperationArgs args = DefaultArgs(*op);
        args.value = step.value;
        // The returned text is empty when the values were accepted. The call is made for steps
        // without words as well, but its message is then ignored.
        if (const std::string bad = TakeValues(*op, step.words, args); step.words && !bad.empty()) {
            out.fail(std::string(step.file) + ": " + bad);
            status = 1;
            continue;
        }
        // A second picture is one of the files made before.
        for (size_t k = 0; k < op->params.size(); ++k)
            if (op->params[k].count < 0 && IsPositional(op->params[k]))
                args.texts[k] = (fs::path(outdir) / args.texts[k]).string();
        args.dither = step.dither;
        // Without this the area stays as DefaultArgs left it.
        if (step.area) args.area = scene;
        // The command that gives the same file.
        std::string what = step.op;
        // Builds the text in the order of a command line. On a 320 x 240 card, an operation
        // without value_name, with the words "90" and the area set, gives "whirl 90 --area
        // 160,108,320,240 of card.png" for whirl.
        if (op->value_name) what.append(" ").append(std::to_string(step.value));
        if (step.words) what.append(" ").append(step.words);
        if (!step.dither) what += " --no-dither";
        if (step.area)
            what += " --area " + std::to_string(scene.left) + "," + std::to_string(scene.top) + "," +
                    std::to_string(scene.right) + "," + std::to_string(scene.bottom);
        // "card" is only the key in the map; the file on disk is card.png.
        what += std::string(" of ") + (std::strcmp(step.from, "card") == 0 ? "card.png" : step.from);
        bool missing = false;
        // The input stays owned by the map, while the returned block belongs to `result`.
        // `missing` tells a function the library lacks from one that failed.
        Dib result(out.run(*op, input->second.get(), args, std::string(step.file) + ": ", &missing));
        if (!result) {
            // A function not yet in the library is skipped; a failing one fails the demo.
            if (!missing) status = 1;
            continue;
        }
        // Written before the move, which leaves `result` empty.
        write(step.file, result.get(), what);
        made[step.file] = std::move(result);
    }
    if (status == 0) std::printf("All results on one page: teskor gallery %s\n", outdir.c_str());
    return status;
}

namespace {

// Works on one character at a time, so the ampersand of an entity it has just written is not
// escaped again. Double quotes are replaced too, which lets the result stand inside a
// double-quoted attribute; single quotes pass unchanged.
std::string Html(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '&') o += "&amp;";
        else if (c == '"') o += "&quot;";
        else o += c;
    }
    return o;
}

// Ends the page with the figures' layout written into it when its address
// ends in #layout, for checks in a browser.
constexpr const char* kLayoutScript = R"(<script>
if (location.hash === '#layout') window.addEventListener('load', () => {
  const rows = [...document.querySelectorAll('figure')].map(f => {
    const r = f.getBoundingClientRect(), img = f.querySelector('img');
    return [f.id, Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height),
            img ? (img.complete && img.naturalWidth > 0 ? 1 : 0) : -1].join(' ');
  });
  rows.push('page ' + document.documentElement.scrollWidth + ' ' + window.innerWidth);
  const pre = document.createElement('pre');
  pre.id = 'layout';
  pre.textContent = rows.join('\n');
  document.body.appendChild(pre);
});
</script>
)";

}  // namespace

// Runs each operation once with its sample values on one picture and collects a figure for each in
// a string; the page is put together at the end, when the number of results is known. An empty
// `input` means the built-in card. A failed operation lets the rest go on and shows in the return
// value.
int RunGallery(const std::string& outdir, const std::string& input, const GalleryOutput& out) {
    if (!MakeFolder(outdir, out)) return 1;
    std::string error;
    SourceInfo info;
    Dib picture(input.empty() ? MakeTestCard() : ReadImageFile(input, error, &info));
    if (!picture) {
        out.fail(input.empty() ? "out of memory for the test card" : input + ": " + error);
        return 1;
    }
    // The source is stored as a PNG under a fixed name whatever the input was called, and the
    // commands on the page use that name.
    const std::string source = input.empty() ? "card.png" : "input.png";
    int status = 0;
    if (!WriteImageFile((fs::path(outdir) / source).string(), picture.get(), error)) {
        out.fail(source + ": " + error);
        // Ends the run, unlike a failed result further down, because the first figure links to
        // this file and the commands refer to it.
        return 1;
    }
    const LONG w = GetDIBWidth(picture.get()), h = GetDIBHeight(picture.get());
    std::string figures;
    // Escapes its four arguments itself, so callers pass plain text. An empty `image` puts a grey
    // placeholder where the picture would be.
    auto figure = [&](const std::string& id, const std::string& image, const std::string& command,
                      const std::string& note) {
        figures += "<figure id=\"" + Html(id) + "\">";
        if (!image.empty())
            figures += "<a href=\"" + Html(image) + "\"><img src=\"" + Html(image) + "\" alt=\"" + Html(id) + "\"></a>";
        else
            figures += "<div class=\"none\">not in this build</div>";
        figures += "<figcaption><code>" + Html(command) + "</code><br>" + Html(note) + "</figcaption></figure>\n";
    };
    figure("source", source, input.empty() ? "the built-in test card" : input,
           std::to_string(w) + " x " + std::to_string(h) + ", " + DepthText(GetDIBBitPerPixel(picture.get())));
    int shown = 0;
    for (const Operation& op : Operations()) {
        OperationArgs args = DefaultArgs(op);
        args.value = op.sample;
        // The file name and the command grow side by side, so that the page shows the command
        // belonging to each file. With a value_name and a sample of 5, blur ends as "blur-5.png"
        // and "teskor blur 5 card.png blur-5.png".
        std::string file = op.name, command = std::string("teskor ") + op.name;
        if (op.value_name) {
            file.append("-").append(std::to_string(op.sample));
            command.append(" ").append(std::to_string(op.sample));
        } else if (op.sample_args) {
            // The crop shows the middle of whatever picture it is given.
            std::string words = op.sample_args;
            // Cuts a quarter off each side: 320 x 240 gives "80,60,240,180". At 2 x 2 the quarters
            // round to 0 and the whole picture remains; below that the sample words are kept.
            if (std::strcmp(op.name, "crop") == 0 && w >= 2 && h >= 2)
                words = std::to_string(w / 4) + "," + std::to_string(h / 4) + "," + std::to_string(w - w / 4) + "," +
                        std::to_string(h - h / 4);
            if (const std::string bad = TakeValues(op, words.c_str(), args); !bad.empty()) {
                out.fail(std::string(op.name) + ": " + bad);
                status = 1;
                // The operation gets no figure in this case, only the message and the changed
                // status.
                continue;
            }
            command.append(" ").append(words);
            // Done after the command has taken the words, which must keep their spaces and commas.
            // For the file name "80,60,240,180" becomes "80_60_240_180".
            std::replace(words.begin(), words.end(), ' ', '-');
            std::replace(words.begin(), words.end(), ',', '_');
            file.append("-").append(words);
        }
        for (size_t k = 0; k < op.params.size(); ++k) {
            // A negative count marks a parameter that names a picture file. The run needs its full
            // path, while the command shows the bare name, as if typed inside the output folder.
            if (op.params[k].count >= 0 || !IsPositional(op.params[k])) continue;
            // A second picture: the source itself, moved by a quarter.
            args.texts[k] = (fs::path(outdir) / source).string();
            command.append(" ").append(source);
            file.append("-").append(fs::path(source).stem().string());
            if (std::strcmp(op.name, "merge") == 0) {
                // The offset is given with the vertical part first, here and in the command: 320 x
                // 240 gives "--offset 60,80". The index 2 has to match the place of the offset
                // among merge's parameters.
                args.params[2] = {double(h / 4), double(w / 4)};
                command.append(" --offset ").append(std::to_string(h / 4)).append(",").append(std::to_string(w / 4));
            }
        }
        file.append(".png");
        command.append(" ").append(source).append(" ").append(file);
        bool missing = false;
        // The time shown covers the operation and, for increase, the narrowing before it, but not
        // the writing of the file.
        const auto start = std::chrono::steady_clock::now();
        // Widening needs a picture of fewer bits: a 24-bit one goes to 4 bits first.
        HGLOBAL from = picture.get();
        // Declared outside the block below because `from` may point to its memory until the
        // operation has run.
        Dib narrowed;
        if (std::strcmp(op.name, "increase") == 0 && GetDIBBitPerPixel(from) == 24) {
            OperationArgs to4;
            to4.value = 4;
            narrowed.reset(out.run(*FindOperation("convert"), from, to4, file + ": ", &missing));
            // If the narrowing gave nothing, the operation still runs, on the picture as it was.
            if (narrowed) from = narrowed.get();
            // Inserted right behind the program name, so "teskor increase 24" becomes "teskor
            // convert 4 + increase 24".
            command.insert(command.find(" increase"), " convert 4 +");
        }
        Dib result(out.run(op, from, args, file + ": ", &missing));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            // A function the library lacks still gets a figure with a placeholder but does not
            // make the gallery fail; any other empty result does.
            if (!missing) status = 1;
            figure(op.name, "", command, missing ? "its library function is not in this build" : "failed");
            continue;
        }
        if (!WriteImageFile((fs::path(outdir) / file).string(), result.get(), error)) {
            out.fail(file + ": " + error);
            status = 1;
            continue;
        }
        char time[32];
        std::snprintf(time, sizeof time, "%.1f ms", ms);
        figure(op.name, file, command, std::string(time) + ", " + DepthText(GetDIBBitPerPixel(result.get())));
        // Counts only results that were written, so placeholders are not part of the number on the
        // page.
        ++shown;
    }
    // `figures` goes in as it is because its parts were escaped when added, while `input` is
    // escaped here. The aspect ratio of the source gives every picture box its height before the
    // image has loaded, and results of another shape are fitted inside it.
    const std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>teskor gallery</title>\n"
        "<style>\n"
        "body { font-family: sans-serif; margin: 16px; background: #fafafa; color: #222; }\n"
        "main { display: grid; grid-template-columns: repeat(auto-fill, minmax(240px, 1fr)); gap: 16px; }\n"
        "figure { margin: 0; padding: 8px; background: #fff; border: 1px solid #ccc; }\n"
        "figure img, .none { display: block; width: 100%; aspect-ratio: " +
        std::to_string(w) + " / " + std::to_string(h) +
        "; object-fit: contain; }\n"
        ".none { background: #eee; color: #888; text-align: center; }\n"
        "figcaption { font-size: 12px; margin-top: 6px; overflow-wrap: anywhere; }\n"
        "</style></head><body>\n<h1>teskor gallery</h1>\n<p>" +
        std::to_string(shown) + " operations of the library on " + Html(input.empty() ? "the test card" : input) +
        "; every picture is the output of the command under it.</p>\n<main>\n" + figures + "</main>\n" +
        kLayoutScript + "</body></html>\n";
    const std::string index = (fs::path(outdir) / "index.html").string();
    // Written last, and a figure links to a result only after its file was written, so the page
    // does not point to pictures that failed.
    if (!WriteFileAtomically(index, std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()), error)) {
        out.fail(index + ": " + error);
        return 1;
    }
    std::printf("%s  %d operations\n", index.c_str(), shown);
    return status;
}

}  // namespace cli
