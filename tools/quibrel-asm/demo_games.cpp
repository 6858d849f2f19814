// The .qasm sources of the bundled test games.
#include <string_view>

#include "quibrel-asm/assembler.h"

namespace quibrel::qasm {
namespace {

constexpr std::string_view kHello = R"(; hello: three lines of text, each waiting for a click or key, then the window fades out
; and the game ends.
.era 2
.encoding cp932
.text t_name "quibrel"
.text t_line1 "Hello! This is the quibrel demo game."
.text t_line2 "Each line waits for a click or a key."
.text t_line3 "That is all. Goodbye."
main:
    push 24                     ; text_init: font size, box x, y, w, h, speaker x, y, unused
    push 40
    push 340
    push 560
    push 110
    push 40
    push 310
    push 0
    syscall text_init
    push none                   ; text: voice (FILE.DAT), speaker, text, unused
    push #t_name
    push #t_line1
    push 0
    syscall text
    push none
    push #t_name
    push #t_line2
    push 0
    syscall text
    push none
    push #t_name
    push #t_line3
    push 0
    syscall text
    push 500                    ; text_hide over 500 ms
    syscall text_hide
    end
)";

constexpr std::string_view kChoice = R"(; choice: a question with two options; each option jumps to its own answer.
.era 2
.encoding cp932
.text t_ask "Which way?"
.text t_left "Left"
.text t_right "Right"
.text t_went_left "You went left."
.text t_went_right "You went right."
main:
    push 24
    push 40
    push 340
    push 560
    push 110
    push 40
    push 310
    push 0
    syscall text_init
    push none
    push none
    push #t_ask
    push 0
    syscall text
    push 0
    syscall select_begin
    push #t_left                ; select_add: text, jump label, x, y, extra, unused
    push @went_left
    push 0
    push 0
    push 0
    push 0
    syscall select_add
    push #t_right
    push @went_right
    push 0
    push 0
    push 0
    push 0
    syscall select_add
    syscall SELECT
    end
went_left:
    push none
    push none
    push #t_went_left
    push 0
    syscall text
    end
went_right:
    push none
    push none
    push #t_went_right
    push 0
    syscall text
    end
)";

constexpr std::string_view kBgThread = R"(; bgthread: a background thread keeps counting in g0 while the main script shows text.
.era 2
.encoding cp932
.text t_line1 "The background thread is counting."
.text t_line2 "Done."
main:
    bgstart @counter
    push none
    push none
    push #t_line1
    push 0
    syscall text
    push none
    push none
    push #t_line2
    push 0
    syscall text
    bgstop
    end
counter:
    add g0, g0, 1
    syscall 02:0a               ; text_get_time: one call per loop
    jmp counter
)";

}  // namespace

std::optional<std::string_view> demo_source(std::string_view name) {
  if (name == "hello") return kHello;
  if (name == "choice") return kChoice;
  if (name == "bgthread") return kBgThread;
  return std::nullopt;
}

}  // namespace quibrel::qasm
