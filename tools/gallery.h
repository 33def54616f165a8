// The demo and the gallery: every operation's result on the built-in test
// card (or a given picture), as files and as an HTML contact sheet.
#pragma once

#include "operations.h"

#include <string>

namespace cli {

struct GalleryOutput {
    void (*fail)(const std::string& text);
    // Runs an operation, reporting its failure with the context in front;
    // `missing` tells that the library function is not in this build.
    HGLOBAL (*run)(const Operation& op, HGLOBAL input, const OperationArgs& args, const std::string& context,
                   bool* missing);
};

int RunDemo(const std::string& outdir, const GalleryOutput& out);
// An empty input takes the test card.
int RunGallery(const std::string& outdir, const std::string& input, const GalleryOutput& out);

}  // namespace cli
