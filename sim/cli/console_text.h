// DOS text for a host terminal: the bytes a program prints may hold escape
// sequences that would drive the terminal. Control characters other than
// CR, LF, BS, tab and BEL are shown as cat -v shows them (^[ for ESC, ^?
// for DEL); bytes from 80h up as the code page 437 characters they are on
// a PC's screen where the terminal takes UTF-8, and in cat -v's M- form
// where it does not.
#pragma once
#include <string>

namespace pcsim {

std::string visible_text(const std::string& bytes, bool utf8);

}  // namespace pcsim
