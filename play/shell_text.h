// File names as pvplay prints them: in messages a name that holds control
// characters (or bytes that are not UTF-8) is shown in the shell's $'...'
// form, as ls shows it, so no name can move the cursor or retitle the
// terminal; in a command it is one shell word that cannot pass for an option.
#pragma once
#include <string>

namespace play {

// For messages: the name as it is when it is harmless, else escaped.
std::string shown_name(const std::string& name);

// One word for a shell command: plain when it can be, else quoted (control
// characters as $'\NNN'); a name starting with "-" gets "./" before it.
std::string shell_word(const std::string& name);

}  // namespace play
