// The status server tests' stand-ins for the outside commands the server
// starts: a recorder that leaves rec/<pid> in the home tree for each run,
// holding its program name, its arguments one a line, "--" and its TVX
// variables; and the reading of those records.
#pragma once

#include "zeltest.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace bksttest {

inline const char* const kRecorder =
    "#!/bin/sh\n"
    "d=\"$LPHOME/rec\"; mkdir -p \"$d\"\n"
    "{ printf '%s\\n' \"${0##*/}\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --;"
    " env | grep '^TVX' | sort; } > \"$d/.$$\" && mv \"$d/.$$\" \"$d/$$\"\n";

// Replaces each of the commands in the tree's bin/ by the recorder.
template <typename Names>
void use_recorders(const zeltest::HomeTree& home, const Names& commands) {
    for (const char* c : commands) {
        std::filesystem::remove(home / ("bin/" + std::string(c)));
        home.write("bin/" + std::string(c), kRecorder, 0755);
    }
}

// The records of the commands run so far, each as its lines.
inline std::vector<std::vector<std::string>> records(const zeltest::HomeTree& home) {
    std::vector<std::vector<std::string>> out;
    if (!home.exists("rec")) return out;
    for (const auto& e : std::filesystem::directory_iterator(home / "rec")) {
        if (e.path().filename().string().starts_with(".")) continue;
        std::ifstream in(e.path());
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        out.push_back(lines);
    }
    return out;
}

inline void clear_records(const zeltest::HomeTree& home) { std::filesystem::remove_all(home / "rec"); }

}  // namespace bksttest
