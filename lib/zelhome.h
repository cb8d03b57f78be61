// The home tree of the spooler: where every program finds its files.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// The home tree named by LPHOME, or "/usr/tovrix" when it is unset or empty.
std::string home_dir();

// home_dir() + "/" + rel.
std::string home_path(std::string_view rel);

// The home that the last system-log write used; the notification reads it.
extern std::string lphome_dir;

}  // namespace zel
