// The permission model editor of the security menu: the 42 rights of a
// model laid out in three columns, each a level digit, with the boxes that
// ask before a save or a removal touches a model groups still name.
#include "zelsecscr.h"

#include "zelcurses.h"
#include "zellog.h"
#include "zelsecadm.h"

namespace zeladm {
namespace {

// The labels of slots 0 to 41 (not_used where a slot has none).
constexpr SysMsg kSlotLabels[42] = {
    SysMsg::enable_disable, SysMsg::accept_reject, SysMsg::mount_forms, SysMsg::view_requests, SysMsg::cancel,
    SysMsg::suspend, SysMsg::switch_label, SysMsg::page_range, SysMsg::data_type, SysMsg::not_used,
    SysMsg::destination, SysMsg::title, SysMsg::copies, SysMsg::hold_resume, SysMsg::priority, SysMsg::form,
    SysMsg::printer_control, SysMsg::character_set, SysMsg::timed_start, SysMsg::fan_out_list,
    SysMsg::change_destination, SysMsg::attach, SysMsg::translation_table, SysMsg::remote, SysMsg::not_used,
    SysMsg::not_used, SysMsg::not_used, SysMsg::not_used, SysMsg::purge, SysMsg::banner, SysMsg::file_break,
    SysMsg::copy_break, SysMsg::restart, SysMsg::lf_cr_lf, SysMsg::archive_options, SysMsg::archive_system,
    SysMsg::archive_delete, SysMsg::not_used, SysMsg::not_used, SysMsg::not_used, SysMsg::printer_status,
    SysMsg::request_status};

int slot_row(int slot) { return 6 + slot % 14; }
int slot_col(int slot) { return 3 + 26 * (slot / 14); }

// A box of texts at line 10, column 25 (at least `cols` wide, wider for a
// longer text) that waits for one key and returns it.
int text_box(int cols, const std::vector<std::string>& texts) {
    WINDOW* b = zel::text_box(texts, 10, 25, cols);
    if (b == nullptr) {
        zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
        return kEsc;
    }
    int c = read_key(b);
    delwin(b);
    return c;
}

}  // namespace

void add_modify_model(std::string start_name, bool from_group) {
    WINDOW* w = zel::fit_newwin(23, 80, 0, 0);
    if (w == nullptr) window_failure(Text::screen_window_failed);
    keypad(w, TRUE);
    std::string previous;
    auto paint = [&](SysMsg key_line) {
        werase(w);
        box(w, 0, 0);
        titled_frame(w, 24, rec(SysMsg::permission_models, 40), 21, 2, rec(key_line, 76));
        mvwaddstr(w, 3, 2, rec(SysMsg::model_name, 12).c_str());
        wattron(w, zel::tvx_reverse);
        mvwaddstr(w, 5, 3, rec(SysMsg::levels_never_own_requests_own, 74).c_str());
        wattroff(w, zel::tvx_reverse);
        for (int slot = 0; slot < 42; ++slot) {
            mvwaddstr(w, slot_row(slot), slot_col(slot) - 1, rec(SysMsg::text, 3).c_str());
            mvwaddnstr(w, slot_row(slot), slot_col(slot) + 3, rec(kSlotLabels[slot], 20).c_str(), 20);
        }
    };
    for (;;) {
        paint(SysMsg::f4_choices_help_esc_exit);
        std::string name;
        if (!start_name.empty()) {
            name = start_name;
            start_name.clear();
        } else {
            for (;;) {
                wmove(w, 3, 14);
                Input in = read_string(w, 12, true);
                if (in.code == kEscCode) {
                    delwin(w);
                    return;
                }
                if (in.code == kHelpCode) {
                    sec_help(4);
                    touchwin(w);
                    continue;
                }
                if (in.code == kF1Code + 3) {
                    std::string chosen = pick_from(list_models(home()), 17, 7);
                    touchwin(w);
                    if (chosen.empty()) continue;
                    mvwaddstr(w, 3, 14, std::string(14, ' ').c_str());
                    mvwaddstr(w, 3, 14, chosen.c_str());
                    name = chosen;
                    break;
                }
                if (in.code != kText) continue;
                if (in.text.empty()) {
                    if (previous.empty()) continue;
                    name = previous;
                    break;
                }
                if (in.text.size() < 2) continue;
                name = in.text;
                break;
            }
        }
        previous = name;
        paint(SysMsg::level_arrows_move_f3_save);
        mvwaddstr(w, 3, 14, name.c_str());
        Levels levels;
        bool existed = false;
        if (!load_model(home(), name, levels, existed).empty()) break;
        wattron(w, zel::tvx_bold);
        mvwaddstr(w, 3, 35, rec(existed ? SysMsg::existing_model : SysMsg::new_model, 30).c_str());
        for (int slot = 0; slot < 42; ++slot) mvwaddch(w, slot_row(slot), slot_col(slot), static_cast<chtype>(levels[static_cast<std::size_t>(slot)]));
        wattroff(w, zel::tvx_bold);
        bool changed = false;
        bool deleted = false;
        int slot = 0;
        for (bool editing = true; editing;) {
            wattron(w, zel::tvx_bold);
            mvwaddch(w, slot_row(slot), slot_col(slot) - 1, '[');
            mvwaddch(w, slot_row(slot), slot_col(slot) + 1, ']');
            wattroff(w, zel::tvx_bold);
            wmove(w, slot_row(slot), slot_col(slot));
            wrefresh(w);
            int c = read_key(w);
            mvwaddch(w, slot_row(slot), slot_col(slot) - 1, '[');
            mvwaddch(w, slot_row(slot), slot_col(slot) + 1, ']');
            switch (c) {
                case '0': case '1': case '2': case '3':
                    levels[static_cast<std::size_t>(slot)] = level_for(slot, static_cast<char>(c));
                    wattron(w, zel::tvx_bold);
                    mvwaddch(w, slot_row(slot), slot_col(slot), static_cast<chtype>(levels[static_cast<std::size_t>(slot)]));
                    wattroff(w, zel::tvx_bold);
                    changed = true;
                    break;
                case KEY_DOWN: case ' ': case '+': case '=': slot = (slot + 1) % 42; break;
                case KEY_UP: case '-': case '_': slot = (slot + 41) % 42; break;
                case KEY_RIGHT: case '\t': slot = (slot + 14) % 42; break;
                case KEY_LEFT: case 20: case KEY_BTAB: slot = (slot + 28) % 42; break;
                case '?':
                    sec_help(4);
                    touchwin(w);
                    break;
                case zel::kKeyF3: {
                    if (existed && changed && models_using(home(), name) > 0) {
                        int k = text_box(35, {rec(SysMsg::groups_name_model), rec(SysMsg::rights_their_members),
                                              rec(SysMsg::change), rec(SysMsg::enter_save_other_back)});
                        touchwin(w);
                        if (k != '\r' && k != KEY_ENTER) break;
                    }
                    std::string why = save_model(home(), name, levels);
                    if (!why.empty()) {
                        // Not saved: the whole reason, and the edit goes on
                        // with the changes still there.
                        text_box(30, {"", zel::fill_args(rec(SysMsg::not_saved, 200), {why}), "",
                                      rec(SysMsg::press_any_key_go)});
                        touchwin(w);
                        break;
                    }
                    editing = false;
                    break;
                }
                case zel::kKeyF5: {
                    int users = models_using(home(), name);
                    if (users > 0) {
                        text_box(35, {rec(SysMsg::groups_name_model), rec(SysMsg::cannot_deleted),
                                      rec(SysMsg::while_group_names), rec(SysMsg::press_any_key_go)});
                        touchwin(w);
                        break;
                    }
                    int k = text_box(35, {"", rec(SysMsg::delete_model), rec(SysMsg::enter_delete_other_back), ""});
                    touchwin(w);
                    if (k != '\r' && k != KEY_ENTER) break;
                    std::string why = delete_model(home(), name);
                    if (!why.empty()) {
                        text_box(35, {"", why, rec(SysMsg::press_any_key_go), ""});
                        touchwin(w);
                        break;
                    }
                    previous.clear();
                    deleted = true;
                    editing = false;
                    break;
                }
                case kEsc:
                    if (changed) {
                        int k = text_box(32, {"", rec(SysMsg::changes_not_saved),
                                              rec(SysMsg::esc_leaves_them_other_back), ""});
                        touchwin(w);
                        if (k != kEsc) break;
                    }
                    editing = false;
                    break;
                default:
                    break;
            }
        }
        if (from_group && !deleted) break;
    }
    delwin(w);
}

}  // namespace zeladm
