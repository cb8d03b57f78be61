// The option merge shared by the submission command and the scheduler: a
// request's new option list (its OP value) from its stored options and newly
// given ones, and a printer's default banner and default form read from its
// configuration. The host passes its switches and home in; nothing here is
// a global the host must define.
#pragma once

#include "zeltypes.h"

#include <functional>
#include <string>
#include <string_view>

namespace zel {

struct RequestRecord;

// Which option families the newly given options name (each set when the new
// options hold a word of that family: its stored word is then dropped).
struct MergeSwitches {
    bool purge = false;      // nopurge, purge
    bool arch = false;       // noarch, archuk, archk, archu, arch
    bool banner = false;     // nob, ban
    bool restart = false;    // restart=<page>
    bool filebreak = false;  // nofb, fbst, fb
    bool copybreak = false;  // nocb, cb
    bool lfc = false;        // nolfc, lfc
    bool wpn = false;        // wpn
};

// The merged list: for each family whose switch is clear, the first stored
// word of that family; then the new options; then every stored word that
// belongs to no family. Words are compared whole ("search" is not "arch",
// "nobody=" is not "nob"); a restart word is any word beginning "restart=".
// Each word is followed by one blank; control characters become blanks. With
// TVXOREPL exactly "y" the stored options are not consulted. The list is
// never shortened: the caller judges whether the request has room for it
// (option_room of zelreqrec.h) and refuses what does not fit.
std::string merge_o(std::string_view stored, std::string_view new_options, const MergeSwitches& sw);

// Whether the caller may remove or replace one stored word: false for a
// word a right guards (stored_word_right of zeloptwords.h) when the caller
// does not hold that right.
using MayDropStored = std::function<bool(std::string_view word)>;

// merge_o for a change of a queued request by a caller whose rights count:
// a stored word that would go (its family named anew, or every stored word
// with TVXOREPL "y") stays where `may_drop` says no, and the new words of its
// family are then left out. `held`, when given, receives the first stored
// word that stayed although a new word of its family was given (the caller
// refuses the change: that word needs a right the caller does not hold); it
// is left empty otherwise. Words that need no right stay replaceable.
std::string merge_o(std::string_view stored, std::string_view new_options, const MergeSwitches& sw,
                    const MayDropStored& may_drop, std::string* held = nullptr);

// The same with the stored options taken from the request's OP key (none
// when the record has no OP line).
std::string merge_o(const RequestRecord& request, std::string_view new_options,
                    const MergeSwitches& sw);
std::string merge_o(const RequestRecord& request, std::string_view new_options, const MergeSwitches& sw,
                    const MayDropStored& may_drop, std::string* held = nullptr);

// The Banner value of printers/<p>/configuration under `home`: "banner" when
// the file, the key or its value is missing or the file is refused.
std::string get_banner_default(std::string_view printer, const std::string& home);

// The Def_form value (at most 19 characters) of printers/<p>/configuration
// under `home`: "stock" when the file, the key or its value is missing or the
// file is refused.
std::string get_fm_def(std::string_view printer, const std::string& home);
// The same from a configuration read already (nullptr: the file could not
// be read or was refused).
struct PrinterConfig;
std::string get_fm_def(const PrinterConfig* cfg);

}  // namespace zel
