// The tool's texts: help, usage, version, and the man page and bash
// completion made from the same texts.
#pragma once

#include "operations.h"

#include <cstdio>
#include <string>

namespace cli {

std::string UsageOf(const Operation& op);
void PrintHelp(FILE* to);
void PrintOperationHelp(const Operation& op, FILE* to);
// info, demo, gallery; false for any other name.
bool PrintCommandHelp(const std::string& name, FILE* to);
void PrintVersion(FILE* to);
void PrintManPage(FILE* to);
void PrintBashCompletion(FILE* to);

}  // namespace cli
