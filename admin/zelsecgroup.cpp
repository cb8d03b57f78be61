// The group screen of the security menu: a group chosen by name or by one
// of its users, then its destination pane (each destination with a model)
// and its members pane, with the dialogs that add destinations and users.
#include "zelsecscr.h"

#include "zelcurses.h"
#include "zellog.h"
#include "zelsecadm.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace zeladm {
namespace {

std::vector<char> slots_of(const std::vector<std::string>& names, int w) {
    std::vector<char> list(std::max<std::size_t>(names.size(), 1) * static_cast<std::size_t>(w), '\0');
    for (std::size_t i = 0; i < names.size(); ++i)
        std::memcpy(&list[i * static_cast<std::size_t>(w)], names[i].data(), std::min<std::size_t>(names[i].size(), w - 1));
    return list;
}

std::vector<std::string> tagged(const std::vector<std::string>& names, const std::vector<std::uint16_t>& tags) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (tags[i] & zel::kTagged) out.push_back(names[i]);
    return out;
}

// The message box of the group screen: two texts, one key.
int group_box(const std::string& first, const std::string& second, int col = 5) {
    WINDOW* b = zel::fit_newwin(6, 50, 10, 15);
    if (b == nullptr) return kEsc;
    keypad(b, TRUE);
    box(b, 0, 0);
    mvwaddnstr(b, 2, col, first.c_str(), 48 - col);
    mvwaddnstr(b, 3, col, second.c_str(), 48 - col);
    wrefresh(b);
    int c = read_key(b);
    delwin(b);
    return c;
}

// Asks a model for each destination in turn: typed, the one shown, or one
// from the list; the row is written when the model exists.
void models_for(const std::string& group, const std::vector<std::string>& dests,
                const std::vector<std::string>& current, SysMsg key_line) {
    WINDOW* w = zel::fit_newwin(12, 60, 6, 10);
    if (w == nullptr) return;
    keypad(w, TRUE);
    std::string shown = current.empty() ? "default" : "";
    for (std::size_t i = 0; i < dests.size();) {
        if (!current.empty()) shown = current[i];
        werase(w);
        box(w, 0, 0);
        mvwhline(w, 9, 1, ACS_HLINE, 58);
        wattron(w, zel::tvx_reverse);
        mvwaddstr(w, 10, 2, rec(key_line, 56).c_str());
        wattroff(w, zel::tvx_reverse);
        mvwaddstr(w, 2, 19, zel::fill_args(rec(SysMsg::destinations_left), {std::to_string(dests.size() - i)}).c_str());
        mvwaddstr(w, 4, 10, rec(SysMsg::destination_198, 13).c_str());
        mvwaddstr(w, 4, 24, dests[i].c_str());
        mvwaddstr(w, 6, 10, rec(SysMsg::model, 13).c_str());
        mvwaddstr(w, 6, 24, shown.c_str());
        wmove(w, 6, 24);
        Input in = read_string(w, 12, true);
        if (in.code == kEscCode) break;
        if (in.code == kHelpCode) {
            sec_help(8);
            continue;
        }
        if (in.code == kF1Code + 3) {
            std::string chosen = pick_from(list_models(home()), 17, 7);
            if (!chosen.empty()) shown = chosen;
            continue;
        }
        if (in.code != kText) continue;
        std::string model = in.text.empty() ? shown : in.text;
        if (model.empty()) continue;
        std::string why = set_dest_model(home(), group, dests[i], model);
        if (!why.empty()) {
            mvwaddnstr(w, 7, 8, why.c_str(), 50);
            mvwaddstr(w, 8, 8, rec(SysMsg::press_any_key_go_173, 40).c_str());
            wrefresh(w);
            read_key(w);
            if (current.empty()) shown.clear();
            continue;
        }
        shown = model;
        ++i;
    }
    delwin(w);
}

// F4 of the destination pane: destinations chosen, then their models.
void add_destinations(const std::string& group) {
    std::vector<std::string> names = destination_choices(home());
    WINDOW* w = zel::fit_newwin(18, 80, 2, 0);
    if (w == nullptr) return;
    keypad(w, TRUE);
    std::vector<char> list = slots_of(names, 15);
    std::vector<std::uint16_t> tags(names.size() + 1, 0);
    std::vector<std::string> chosen;
    for (;;) {
        werase(w);
        box(w, 0, 0);
        mvwhline(w, 2, 1, ACS_HLINE, 78);
        mvwhline(w, 15, 1, ACS_HLINE, 78);
        mvwaddstr(w, 1, 22, rec(SysMsg::destinations, 30).c_str());
        wattron(w, zel::tvx_reverse);
        mvwaddstr(w, 16, 2, rec(SysMsg::space_mark_enter_go_help, 70).c_str());
        wattroff(w, zel::tvx_reverse);
        int r = pick(w, 3, 12, 7, list.data(), static_cast<int>(names.size()), 15, 79, tags.data(),
                                  zel::kPickMulti, 3, 0);
        if (r == zel::kPickHelp) {
            sec_help(6);
            continue;
        }
        if (r == zel::kPickEsc) break;
        if (r == zel::kPickChosen) {
            chosen = tagged(names, tags);
            break;
        }
        std::fill(tags.begin(), tags.end(), 0);
    }
    delwin(w);
    if (!chosen.empty()) models_for(group, chosen, {}, SysMsg::enter_model_esc_stop_f4_models);
}

// The members pane: passive (painted) or active (run until a key the group
// screen acts on, which is returned).
int members_pane(const std::string& group, bool active, const std::function<void()>& repaint_all) {
    static WINDOW* pane = nullptr;
    if (pane == nullptr) pane = zel::fit_newwin(18, 40, 2, 40);
    if (pane == nullptr) return zel::kPickEsc;
    keypad(pane, TRUE);
    for (;;) {
        std::vector<std::string> members = group_members(home(), group);
        std::vector<char> list = slots_of(members, 9);
        std::vector<std::uint16_t> tags(members.size() + 1, 0);
        werase(pane);
        box(pane, 0, 0);
        mvwhline(pane, 2, 1, ACS_HLINE, 38);
        if (active) wattron(pane, zel::tvx_reverse);
        mvwaddstr(pane, 1, 9, rec(SysMsg::members, 20).c_str());
        if (active) wattroff(pane, zel::tvx_reverse);
        if (!active) {
            pick(pane, 3, 14, 9, list.data(), static_cast<int>(members.size()), 9, 38, tags.data(),
                              zel::kPickMulti, 0, zel::kPaintOnly);
            return 0;
        }
        int r = pick(pane, 3, 14, 9, list.data(), static_cast<int>(members.size()), 9, 38, tags.data(),
                                  zel::kPickMulti, 0, zel::kLeaveTab);
        if (r == zel::kPickHelp) {
            sec_help(11);
            repaint_all();
            continue;
        }
        if (r == 4) {
            // Users of the host without a group, "--NEW---" first.
            std::vector<std::string> used = users_with_group(home());
            std::vector<std::string> avail{"--NEW---"};
            for (const std::string& u : host_users(false))
                if (!std::binary_search(used.begin(), used.end(), u)) avail.push_back(u);
            WINDOW* w = zel::fit_newwin(22, 24, 1, 1);
            if (w == nullptr) continue;
            keypad(w, TRUE);
            std::vector<char> alist = slots_of(avail, 9);
            std::vector<std::uint16_t> atags(avail.size() + 1, 0);
            std::vector<std::string> add;
            for (;;) {
                werase(w);
                box(w, 0, 0);
                mvwhline(w, 2, 1, ACS_HLINE, 22);
                mvwaddstr(w, 1, 3, rec(SysMsg::users, 18).c_str());
                int a = pick(w, 3, 18, 3, alist.data(), static_cast<int>(avail.size()), 9, 24, atags.data(),
                                          zel::kPickMulti, 2, 0);
                if (a == zel::kPickHelp) {
                    sec_help(10);
                    continue;
                }
                if (a == zel::kPickEsc) break;
                if (a != zel::kPickChosen && a != 3 && a != 4) continue;
                add = tagged(avail, atags);
                if (add.empty())
                    for (std::size_t i = 0; i < avail.size(); ++i)
                        if (atags[i] & zel::kWasCurrent) add.push_back(avail[i]);
                break;
            }
            delwin(w);
            repaint_all();
            for (const std::string& u : add) {
                std::string name = u;
                if (u == "--NEW---") {
                    auto typed = ask_for_user(false);
                    if (!typed) continue;
                    name = *typed;
                }
                std::string why = add_members(home(), group, {name});
                if (!why.empty()) group_box(why, rec(SysMsg::use_try_later), 2);
            }
            repaint_all();
            continue;
        }
        if (r == 5) {
            std::vector<std::string> gone = tagged(members, tags);
            if (!gone.empty()) {
                std::string why = remove_members(home(), gone);
                if (!why.empty()) group_box(why, rec(SysMsg::press_any_key_go_173), 2);
            }
            continue;
        }
        if (r == zel::kPickEsc || r == 3 || r == 7 || r == zel::kPickTab || r == zel::kPickBackTab ||
            r == zel::kPickChosen) {
            wattroff(pane, zel::tvx_reverse);
            mvwaddstr(pane, 1, 9, rec(SysMsg::members, 20).c_str());
            wrefresh(pane);
            return r;
        }
    }
}

}  // namespace

void group_maint() {
    WINDOW* w = zel::fit_newwin(23, 80, 0, 0);
    WINDOW* dest_pane = zel::fit_newwin(18, 40, 2, 0);
    if (w == nullptr || dest_pane == nullptr) window_failure(Text::screen_window_failed);
    keypad(w, TRUE);
    keypad(dest_pane, TRUE);
    std::string current;
    // The key lines of rows 20 and 21; row 20 stays blank without one.
    auto frame = [&](std::optional<SysMsg> key20, SysMsg key21) {
        werase(w);
        box(w, 0, 0);
        mvwhline(w, 2, 1, ACS_HLINE, 78);
        mvwhline(w, 19, 1, ACS_HLINE, 78);
        mvwaddstr(w, 1, 3, rec(SysMsg::group, 6).c_str());
        mvwaddstr(w, 1, 24, rec(SysMsg::user_156, 5).c_str());
        mvwaddstr(w, 1, 44, rec(SysMsg::admin_flag, 15).c_str());
        mvwaddstr(w, 1, 60, rec(SysMsg::state, 7).c_str());
        wattron(w, zel::tvx_reverse);
        if (key20) mvwaddnstr(w, 20, 2, rec(*key20).c_str(), 76);
        mvwaddnstr(w, 21, 2, rec(key21).c_str(), 76);
        wattroff(w, zel::tvx_reverse);
    };
    for (;;) {
        frame(std::nullopt, SysMsg::group_name_tab_user_name);
        // The group: typed, chosen, the current one again, or a user's.
        std::string group;
        bool via_user = false;
        for (bool asking = true; asking;) {
            wmove(w, 1, 10);
            Input in = read_string(w, 12, true);
            if (in.code == kEscCode) {
                delwin(dest_pane);
                delwin(w);
                return;
            }
            if (in.code == kHelpCode) {
                sec_help(2);
                touchwin(w);
            } else if (in.code == kF1Code + 3) {
                std::string chosen = pick_from(list_groups(home()), 19, 9);
                touchwin(w);
                if (!chosen.empty()) {
                    group = chosen;
                    asking = false;
                }
            } else if (in.code == kTabEmpty) {
                via_user = true;
                asking = false;
            } else if (in.code == kText) {
                if (!in.text.empty()) {
                    group = in.text;
                    asking = false;
                } else if (!current.empty()) {
                    group = current;
                    asking = false;
                }
            }
        }
        if (via_user) {
            bool back = false;
            while (group.empty() && !back) {
                wmove(w, 1, 30);
                Input in = read_string(w, 8, true);
                if (in.code == kEscCode) {
                    delwin(dest_pane);
                    delwin(w);
                    return;
                }
                if (in.code == kTabEmpty) back = true;
                if (in.code == kHelpCode) sec_help(2);
                if (in.code == kF1Code + 3) {
                    std::string chosen = pick_from(users_with_group(home()), 19, 13);
                    if (!chosen.empty()) in = Input{kText, chosen, {}};
                }
                if (in.code != kText || in.text.empty()) {
                    touchwin(w);
                    continue;
                }
                mvwaddstr(w, 1, 30, in.text.c_str());
                if (auto g = group_of_user(home(), in.text)) {
                    group = *g;
                } else {
                    group_box(rec(SysMsg::user_belongs_no_group), rec(SysMsg::press_any_key_go_173), 11);
                    touchwin(w);
                }
            }
            if (back) continue;
        }
        wattron(w, zel::tvx_bold);
        mvwaddstr(w, 1, 10, group.c_str());
        bool exists = group_exists(home(), group);
        mvwaddstr(w, 1, 68, rec(exists ? SysMsg::existing : SysMsg::new_label, 10).c_str());
        wattroff(w, zel::tvx_bold);
        wrefresh(w);
        if (!valid_group_name(group)) {
            group_box(zel::fill_args(text(Text::bad_name), {group}), rec(SysMsg::press_any_key_go_173));
            continue;
        }
        if (exists) {
            int k = group_box(zel::fill_args(rec(SysMsg::group_exists), {group}), rec(SysMsg::f5_delete_esc_back_other));
            if (k == kEsc) {
                current.clear();
                continue;
            }
            if (k == zel::kKeyF5 && group != "guest") {
                int c = group_box(rec(SysMsg::delete_group_records), rec(SysMsg::members_esc_keep), 10);
                if (c != kEsc) {
                    std::string why = delete_group(home(), group);
                    group_box(why.empty() ? zel::fill_args(rec(SysMsg::group_deleted), {group}) : why, rec(SysMsg::press_any_key_go_173), 10);
                }
                current.clear();
                continue;
            }
        } else {
            int k = group_box(zel::fill_args(rec(SysMsg::group_does_not_exist_yet), {group}), rec(SysMsg::enter_create_other_back));
            if (k != '\r' && k != KEY_ENTER) continue;
            std::string why = create_group(home(), group);
            if (!why.empty()) {
                group_box(why, rec(SysMsg::press_any_key_go_173), 2);
                continue;
            }
        }
        current = group;
        // The panes, until Esc or F3.
        bool in_members = false;
        for (bool open = true; open;) {
            zel::GroupFile file;
            std::string why = load_group(home(), group, file);
            if (!why.empty()) {
                group_box(why, rec(SysMsg::press_any_key_go_173), 2);
                break;
            }
            frame(in_members ? SysMsg::space_mark_tab_destinations_f4 : SysMsg::space_mark_tab_members_enter,
                  in_members ? SysMsg::f7_administrators_f3_esc_done_help : SysMsg::f7_administrators_f3_esc_done);
            wattron(w, zel::tvx_bold);
            mvwaddstr(w, 1, 10, group.c_str());
            mvwaddstr(w, 1, 68, rec(SysMsg::existing, 10).c_str());
            wattroff(w, zel::tvx_bold);
            mvwaddch(w, 1, 57, static_cast<chtype>(file.admin_flag == 'y' ? 'y' : 'n'));
            wnoutrefresh(w);
            std::vector<std::string> lines;
            for (const auto& r : file.rows) lines.push_back(r.dest + " - " + r.model);
            std::sort(lines.begin(), lines.end());
            std::vector<char> list = slots_of(lines, 32);
            std::vector<std::uint16_t> tags(lines.size() + 1, 0);
            werase(dest_pane);
            box(dest_pane, 0, 0);
            mvwhline(dest_pane, 2, 1, ACS_HLINE, 38);
            if (!in_members) wattron(dest_pane, zel::tvx_reverse);
            mvwaddstr(dest_pane, 1, 6, rec(SysMsg::destination_model, 30).c_str());
            wattroff(dest_pane, zel::tvx_reverse);
            auto repaint_all = [&] {
                touchwin(w);
                wnoutrefresh(w);
                touchwin(dest_pane);
                wnoutrefresh(dest_pane);
                doupdate();
            };
            int r;
            if (in_members) {
                pick(dest_pane, 3, 14, 5, list.data(), static_cast<int>(lines.size()), 32, 40, tags.data(),
                                  zel::kPickMulti, 0, zel::kPaintOnly);
                r = members_pane(group, true, repaint_all);
            } else {
                members_pane(group, false, repaint_all);
                r = pick(dest_pane, 3, 14, 5, list.data(), static_cast<int>(lines.size()), 32, 40,
                                      tags.data(), zel::kPickMulti, 1, zel::kLeaveTab);
            }
            std::vector<std::string> marked = tagged(lines, tags);
            auto dest_of = [](const std::string& line) { return line.substr(0, line.find(' ')); };
            switch (r) {
                case zel::kPickTab:
                case zel::kPickBackTab:
                    in_members = !in_members;
                    break;
                case zel::kPickChosen:
                    if (!in_members && !lines.empty()) {
                        for (std::size_t i = 0; i < lines.size(); ++i)
                            if (tags[i] & zel::kWasCurrent) add_modify_model(lines[i].substr(lines[i].rfind(' ') + 1), true);
                    } else if (lines.empty() && !in_members) {
                        open = false;
                    }
                    break;
                case zel::kPickHelp: sec_help(5); break;
                case zel::kPickEsc:
                case 3: open = false; break;
                case 4: add_destinations(group); break;
                case 5: {
                    std::vector<std::string> dests;
                    for (const std::string& l : marked) dests.push_back(dest_of(l));
                    if (!dests.empty()) {
                        std::string e = remove_dests(home(), group, dests);
                        if (!e.empty()) group_box(e, rec(SysMsg::press_any_key_go_173), 2);
                    }
                    break;
                }
                case 6: {
                    std::vector<std::string> dests, models;
                    for (const std::string& l : marked) {
                        dests.push_back(dest_of(l));
                        models.push_back(l.substr(l.rfind(' ') + 1));
                    }
                    if (!dests.empty()) models_for(group, dests, models, SysMsg::enter_model_esc_stop_f4);
                    break;
                }
                case 7: {
                    std::string e = set_admin_flag(home(), group, file.admin_flag == 'y' ? 'n' : 'y');
                    if (!e.empty()) {
                        group_box(zel::fill_args(rec(SysMsg::cannot_write_group_file), {e}), rec(SysMsg::press_any_key_go_173), 2);
                        open = false;
                    }
                    break;
                }
                default: break;
            }
        }
    }
}

}  // namespace zeladm
