// The two catalogs of the fan-out list editor by name: FfeText (ZELffemsg,
// its screen texts) and FfeErr (ZELffeerr, its error texts). The enums are
// generated from messages/src; found by their type wherever the catalog
// functions take a message.
#pragma once

#include "catalogs/ffeerr.h"
#include "catalogs/ffetext.h"
#include "zelcatalogs.h"

constexpr std::string_view catalog_of(FfeText) { return "ZELffemsg"; }
constexpr std::string_view catalog_of(FfeErr) { return "ZELffeerr"; }
