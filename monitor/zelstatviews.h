// The entry points the monitor's screens call in one another, grouped by the
// source that holds them: the remote hosts' glue, the request list and
// detail views, the dialog kit, the request actions, the marked-requests
// menu, the command-bar menus and the printer views. Their state is App.
#pragma once

#include "zelstatact.h"
#include "zelstatapp.h"

#include <string>
#include <vector>

namespace zelstat::ui {

// zelstatrmv.cpp: the remote host shown, its failures and the way back.
StatusText list_bar();
StatusText printer_bar();
std::vector<std::string> names_of(char command, const std::string& item, std::vector<std::string> (*local)());
void report_remote(const zel::BkResult& r);
void back_to_local();
void remote_lost(const zel::BkResult& r);
bool enter_remote(const std::string& given, const std::string& printer = "");
bool x_y_to_remote(const std::string& printer, bool single);
bool remote_disable(const std::string& printer);
bool remote_reread(std::vector<Row*> rows);

// zelstatlistv.cpp: the request list.
void paint_list();
void update_page();
void refresh_page(bool only_cursor = false);
int scan_queue();
void auto_rescan();

// zelstatdetv.cpp: the request detail screen.
void detail_screen();

// zelstatdlgv.cpp: pop-ups, fields, confirmations and choosers.
WINDOW* popup(int lines, int cols, int y, int x);
void close_popup(WINDOW* w);
void redraw_screen();
void footer(WINDOW* w, int y, StatusText text);
void separator(WINDOW* w, int y);
bool enter_key(int k);
bool erase_key(int k);
int getstring(WINDOW* w, int y, int x, int width, std::string& value);
int confirm_window(const std::string& word, const std::string& item);
bool one_field(int lines, int cols, int y, int x, const std::string& prompt, int field_col, int width,
               std::string& value);
std::vector<std::string> directory_names(const std::string& rel, bool directories);
bool ask_yes(const std::string& question);
void highlight_cmd_line(int item);
std::string pick_name(const std::vector<std::string>& names, StatusText title);
WINDOW* select_window(int n, int cols, int y);
int hand_menu(WINDOW* w, int first_line, const std::vector<StatusText>& recs, int entry_w, const std::string& letters,
              int& cur);

// zelstatactv.cpp: the actions on one request.
struct Current {
    Row* row = nullptr;
    Target target;
};

Current current_of(Row& r);
bool may(int slot, const Target& t);
void act(Act a, Current& c, const std::string& value = "", const std::string& value2 = "");
void message_log();
std::string choose_form(const std::string& subject);
int mount_form(const std::string& printer, const std::string& form);
bool request_key(int k, Row& row, bool detail);

// zelstatmarkv.cpp: the marked-requests menu.
Answer marked_menu();

// zelstatmenu.cpp: the command-bar menus.
Answer commands_menu(int bar_item);
Answer printer_commands_menu(int bar_item);
Answer refresh_menu(int bar_item, bool printers);
void follow(Answer a, bool printers);
std::vector<std::string> local_users();
std::string search_text_dialog(const std::string& given);
int goto_page_dialog(int current);
int select_menu(Answer& answer);
Answer help_menu(int bar_item, int variant);
void archive_for_row(Row& row, bool detail);

// zelstatprtv.cpp: the printer list and the printer detail screen.
void reread_printers(bool only_cursor);
void paint_printers();
void load_printer_table();
void translation_table(const PrinterRow& r);
bool printer_key(int k, const PrinterRow& r);
void printer_detail();
void printer_goto(int page);
int printer_select_menu(Answer& answer);

}  // namespace zelstat::ui
