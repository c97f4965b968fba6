// Runs one of our programs as a child process and collects what it printed,
// for end-to-end tests that compare a program's whole output.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1; // -1 when the program did not exit normally
    int signal = 0;    // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Runs argv[0] with these arguments, stdin fed from input, in directory cwd
// (empty: the current one).
ProgramResult RunProgram(const std::vector<std::string> &argv, const std::string &input = "",
                         const std::string &cwd = "");
