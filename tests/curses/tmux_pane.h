// A curses program run in a private tmux server at a fixed size (24 x 80 by
// default, no status line, TERM=screen), driven with send-keys and read with
// capture-pane. The server is killed when the object goes, even on failure.
#pragma once

#include "zelspawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zeltest {

class TmuxPane {
public:
    TmuxPane(const std::vector<std::string>& argv, const zel::Env& env, int cols = 80, int lines = 24);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // The pane's text, one line per row (wrapped lines joined); with_attrs keeps the escape
    // sequences of the attributes.
    std::string screen(bool with_attrs = false) const;
    // Keys by tmux name ("F1", "Enter", "Escape", "C-f", "NPage", "Space").
    void keys(const std::vector<std::string>& names) const;
    // The path of the pane's terminal (for stty -F).
    std::string tty() const;
    // Literal text typed.
    void type(std::string_view text) const;
    // The terminal made `cols` x `lines`, as when its window is resized.
    void resize(int cols, int lines) const;
    // Polls the pane until it shows `text` (or stops showing it with
    // `present` false); fails with the last screen after `limit`.
    ::testing::AssertionResult wait_for(std::string_view text, bool present = true,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    std::string tmux(std::vector<std::string> args) const;
    std::string socket_;
    std::string socket_path_;
    zel::Env env_;
};

}  // namespace zeltest
