#!/usr/bin/env python3
"""pvplay live, under a pseudo-terminal with SDL's dummy sound driver: it
plays, takes a key (or Ctrl-C, or a signal) and leaves the terminal as it
found it."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

BUILD, SOURCE = sys.argv[1], sys.argv[2]
PVPLAY = os.path.join(BUILD, "sim", "pvplay")
EXAMPLES = os.path.join(SOURCE, "examples")


class Live:
    def __init__(self, *args):
        self.master, self.slave = os.openpty()
        # A cooked terminal, as a shell leaves it.
        attrs = termios.tcgetattr(self.slave)
        attrs[3] |= termios.ICANON | termios.ECHO | termios.ISIG
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.cooked = termios.tcgetattr(self.slave)
        # A temporary folder of its own, to see that pvplay's goes again.
        self.tmp = tempfile.mkdtemp(prefix="pvplay-live-")
        env = dict(os.environ, SDL_AUDIODRIVER="dummy", TMPDIR=self.tmp)
        self.proc = subprocess.Popen([PVPLAY, *args], stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, env=env, start_new_session=True)
        self.text = b""
        self.started = time.monotonic()

    def read_until(self, what, timeout=20):
        end = time.monotonic() + timeout
        while what not in self.text and time.monotonic() < end:
            r, _, _ = select.select([self.master], [], [], 0.1)
            if r:
                try:
                    self.text += os.read(self.master, 4096)
                except OSError:
                    break
        return what in self.text

    def wait(self, timeout):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            rc = None
        self.read_until(b"\0", 0.2)  # whatever is left
        return rc

    def close(self):
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.tmp, ignore_errors=True)


class LiveRun(unittest.TestCase):
    def run_case(self, file, ready, send, want_rc, within):
        live = Live(os.path.join(EXAMPLES, file))
        try:
            self.assertTrue(live.read_until(ready), live.text)
            # Playing: the terminal is raw (no echo, no line editing, no signals).
            raw = termios.tcgetattr(live.slave)
            self.assertFalse(raw[3] & (termios.ECHO | termios.ICANON | termios.ISIG))
            self.assertIsNone(live.proc.poll(), "ended before the key")
            # The progress line, on a terminal.
            self.assertTrue(live.read_until(b" / 0:"), live.text)
            sent = time.monotonic()
            send(live)
            rc = live.wait(10)
            self.assertEqual(rc, want_rc, live.text)
            self.assertLess(time.monotonic() - sent, within, "did not stop in time")
            self.assertEqual(termios.tcgetattr(live.slave), live.cooked)
            self.assertEqual(os.listdir(live.tmp), [], "the temporary folder stayed")
            return live.text
        finally:
            live.close()

    def test_midi_stops_on_any_key(self):
        text = self.run_case("tune.mid", b"Now playing", lambda l: os.write(l.master, b"x"), 0, 3)
        self.assertIn(b"events", text)
        self.assertNotIn(b"x", text.split(b"Now playing")[1], "the key was echoed")

    def test_ctrl_c_is_ctrl_break(self):
        self.run_case("tune.mid", b"Now playing", lambda l: os.write(l.master, b"\x03"), 0, 3)

    def test_wav_stops_on_escape(self):
        self.run_case("chime.wav", b"0:0", lambda l: os.write(l.master, b"\x1b"), 0, 3)

    def test_terminal_comes_back_after_a_signal(self):
        self.run_case("tune.mid", b"Now playing", lambda l: l.proc.send_signal(signal.SIGTERM),
                      -signal.SIGTERM, 3)

    def test_signal_ends_it_without_a_terminal(self):
        # Standard input not a terminal: no raw mode, and the sound device's
        # library must not take SIGTERM for itself.
        tmp = tempfile.mkdtemp(prefix="pvplay-live-")
        try:
            env = dict(os.environ, SDL_AUDIODRIVER="dummy", TMPDIR=tmp)
            proc = subprocess.Popen([PVPLAY, os.path.join(EXAMPLES, "chime.wav")], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            time.sleep(1)
            self.assertIsNone(proc.poll(), "ended before the signal")
            sent = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(10), -signal.SIGTERM)
            self.assertLess(time.monotonic() - sent, 1, "did not stop in time")
            self.assertEqual(os.listdir(tmp), [], "the temporary folder stayed")
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
