// Console print helper of the MIDI player: formats into a 512-byte buffer
// and writes it to standard output as one line. Prints nothing when the
// formatting fails; a longer text is cut at 511 characters.
#pragma once

void msg_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
