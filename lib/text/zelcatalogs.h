// The message catalogs by name. Each catalog's messages are an enum generated
// from its sources (messages/src/<catalog>/*.msg): SysMsg for the system
// messages, StatusText for the monitor's texts, LpdMsg for the LPD and status
// server messages, DialogText for the curses kit's dialogs, and the screen
// texts of the full-screen programs: AdminScreen (zeladmin), DefaultsScreen
// (zeldefaults), ArchiveScreen (arcmgr), PrinterScreen and EditorMessage
// (zeldefprt), ViewText and ViewErr (zelview). Functions that print or log a
// catalog message take the enum, so every call site names the message it
// means; the number is the record's place in the catalog file. Help catalogs hold topics of several lines and
// stay addressed by topic number.
#pragma once

#include "catalogs/adminscreen.h"
#include "catalogs/archivescreen.h"
#include "catalogs/defaultsscreen.h"
#include "catalogs/dialogtext.h"
#include "catalogs/editormessage.h"
#include "catalogs/lpdmsg.h"
#include "catalogs/printerscreen.h"
#include "catalogs/statustext.h"
#include "catalogs/sysmsg.h"
#include "catalogs/viewerr.h"
#include "catalogs/viewtext.h"
#include "gettxt.h"

#include <string>
#include <string_view>

namespace zel {

constexpr std::string_view catalog_of(SysMsg) { return "ZELmsgfile2"; }
constexpr std::string_view catalog_of(StatusText) { return "ZELmsgfile2s"; }
constexpr std::string_view catalog_of(LpdMsg) { return "ZELlpdmsg"; }
constexpr std::string_view catalog_of(DialogText) { return "ZELglobal"; }
constexpr std::string_view catalog_of(AdminScreen) { return "ZELadminscrn"; }
constexpr std::string_view catalog_of(ArchiveScreen) { return "ZELarcscrn"; }
constexpr std::string_view catalog_of(DefaultsScreen) { return "ZELdefscrn"; }
constexpr std::string_view catalog_of(PrinterScreen) { return "ZELpconscrn"; }
constexpr std::string_view catalog_of(EditorMessage) { return "ZELmsgfile3s"; }
constexpr std::string_view catalog_of(ViewText) { return "ZELvwscrn"; }
constexpr std::string_view catalog_of(ViewErr) { return "ZELvwerr"; }

template <class M>
concept CatalogMessage = requires(M m) { catalog_of(m); };

// The record number of a message.
template <CatalogMessage M>
constexpr int msg_number(M m) {
    return static_cast<int>(m);
}

// The text of a message, its number standing in for a missing record.
template <CatalogMessage M>
std::string catalog_text(M m) {
    return catalog_text(catalog_of(m), msg_number(m));
}

// The text of a message, or `dflt` when the catalog lacks it.
template <CatalogMessage M>
std::string catalog_text(M m, std::string_view dflt) {
    return catalog_text(std::string(catalog_of(m)) + ":" + std::to_string(msg_number(m)), dflt);
}

}  // namespace zel
