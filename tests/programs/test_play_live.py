#!/usr/bin/env python3
"""pvplay live, under a pseudo-terminal with SDL's dummy sound driver: it
plays, takes a key (or Ctrl-C, or a signal) and leaves the terminal as it
found it."""
import atexit
import ctypes
import fcntl
import glob
import math
import os
import re
import select
import struct
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

BUILD, SOURCE = sys.argv[1], sys.argv[2]
PVPLAY = os.path.join(BUILD, "play", "pvplay")
EXAMPLES = os.path.join(SOURCE, "examples")


CLEAR = b"\r\x1b[K"  # how the progress line is redrawn and removed

# Every pvplay a test starts ends with it, however the test ends: killed
# when the test is done with it, when the test fails, at the script's exit,
# and by the kernel if the script itself is killed (a timeout).
_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_children = []


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(args, **kw):
    proc = subprocess.Popen(args, preexec_fn=_die_with_parent, **kw)
    _children.append(proc)
    return proc


def end_process(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait()


atexit.register(lambda: [end_process(p) for p in _children])


class Live:
    def __init__(self, *args, columns=80, env=None, own_session=True):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        # A cooked terminal, as a shell leaves it.
        attrs = termios.tcgetattr(self.slave)
        attrs[3] |= termios.ICANON | termios.ECHO | termios.ISIG
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.cooked = termios.tcgetattr(self.slave)
        # A temporary folder of its own, to see that pvplay's goes again.
        self.tmp = tempfile.mkdtemp(prefix="pvplay-live-")
        env = {**os.environ, "SDL_AUDIODRIVER": "dummy", "TMPDIR": self.tmp, **(env or {})}
        # A session of its own keeps signals typed elsewhere away; a process
        # group of its own in this session is one a stop signal can stop
        # (a session leader's group has no parent to resume it).
        group = {"start_new_session": True} if own_session else {"process_group": 0}
        self.proc = spawn([PVPLAY, *args], stdin=self.slave, stdout=self.slave,
                          stderr=self.slave, env=env, **group)
        self.text = b""
        self.started = time.monotonic()
        self.stopped_at = None

    def stop_with(self, key):
        """The key that ends the run; how fast it ends counts from here."""
        self.stopped_at = time.monotonic()
        os.write(self.master, key)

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

    def last_line(self):
        return self.text.split(CLEAR)[-1]

    def read_until_line(self, test, timeout=5):
        """Until the progress line drawn last passes test."""
        end = time.monotonic() + timeout
        while not test(self.last_line()) and time.monotonic() < end:
            self.read_until(b"\0", 0.05)
        return test(self.last_line())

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
        end_process(self.proc)
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.tmp, ignore_errors=True)


class LiveRun(unittest.TestCase):
    def run_case(self, file, ready, send, want_rc, within=1.0, columns=80, progress=b" / 0:"):
        live = Live(os.path.join(EXAMPLES, file), columns=columns)
        try:
            self.assertTrue(live.read_until(ready), live.text)
            # Playing: the terminal is raw (no echo, no line editing, no signals).
            raw = termios.tcgetattr(live.slave)
            self.assertFalse(raw[3] & (termios.ECHO | termios.ICANON | termios.ISIG))
            self.assertIsNone(live.proc.poll(), "ended before the key")
            # The progress line, on a terminal.
            self.assertTrue(live.read_until(progress), live.text)
            sent = time.monotonic()
            send(live)
            rc = live.wait(10)
            # The prompt comes back at once (the sound's fade is measured in
            # the render and disk-driver tests, which a loaded machine does not
            # disturb).
            self.assertLess(time.monotonic() - (live.stopped_at or sent), within, "did not stop in time")
            self.assertEqual(rc, want_rc, live.text)
            # The progress line is gone, whatever ended the run.
            self.assertNotRegex(live.last_line(), rb"^ *\d+:\d\d", live.text[-80:])
            self.assertEqual(termios.tcgetattr(live.slave), live.cooked)
            self.assertEqual(os.listdir(live.tmp), [], "the temporary folder stayed")
            return live.text
        finally:
            live.close()

    def test_midi_stops_on_any_key(self):
        text = self.run_case("tune.mid", b"Now playing", lambda l: os.write(l.master, b"x"), 0)
        self.assertIn(b"events", text)
        self.assertNotIn(b"x", text.split(b"Now playing")[1], "the key was echoed")

    def test_midi_stops_on_an_arrow(self):
        text = self.run_case("tune.mid", b"Now playing", lambda l: os.write(l.master, b"\x1b[A"), 0)
        self.assertNotIn(b"[A", text.split(b"Now playing")[1], "the sequence was echoed")

    def test_ctrl_c_is_ctrl_break(self):
        self.run_case("tune.mid", b"Now playing", lambda l: os.write(l.master, b"\x03"), 0)

    def test_wav_stops_on_escape(self):
        self.run_case("chime.wav", b"0:0", lambda l: os.write(l.master, b"\x1b"), 0)

    def test_terminal_comes_back_after_a_signal(self):
        self.run_case("tune.mid", b"Now playing", lambda l: l.proc.send_signal(signal.SIGTERM),
                      -signal.SIGTERM)

    def test_wav_line_shows_volume_pan_and_pause(self):
        def keys(live):
            for key, shown in [(b",", b"vol 4045 pan 7"), (b"<", b"vol 4045 pan 8"), (b"p", b"paused vol 4045"),
                               (b",", b"paused vol 3995 pan 8")]:
                os.write(live.master, key)
                self.assertTrue(live.read_until(shown, 5), live.text[-200:])
            os.write(live.master, b"p")
            self.assertTrue(live.read_until_line(lambda l: l.endswith(b"  vol 3995 pan 8")), live.text[-200:])
            live.stop_with(b"\x1b")
        self.run_case("chime.wav", b"vol 4095 pan 7", keys, 0)

    def test_wav_ignores_arrows_and_function_keys(self):
        # Their scan codes are those of P (Down), "<" (F2), ">" (F4) and ","
        # (Alt-Z): a player that took them for characters would pause, pan
        # or turn down. An unknown sequence, or one that an Esc breaks off,
        # must not reach it as Esc and letters either.
        def keys(live):
            for seq in [b"\x1b[B", b"\x1bOB", b"\x1bOQ", b"\x1b[14~", b"\x1bz", b"\x1b[1;5D", b"\x1b[99~",
                        b"\x1b[<0;3;4M", b"\x1b[1;\x1b[A"]:
                os.write(live.master, seq)
                time.sleep(0.02)
            os.write(live.master, b",")
            self.assertTrue(live.read_until_line(lambda l: l.endswith(b"  vol 4045 pan 7")), live.text[-200:])
            self.assertIsNone(live.proc.poll(), "a key stopped it")
            live.stop_with(b"\x1b")
        self.run_case("chime.wav", b"vol 4095 pan 7", keys, 0)

    def test_wav_ctrl_c_says_once_what_stops_it(self):
        notice = b"Esc stops it, a second Ctrl-C ends pvplay"
        def keys(live):
            os.write(live.master, b"\x03")
            self.assertTrue(live.read_until(notice, 5), live.text)
            time.sleep(0.3)
            self.assertIsNone(live.proc.poll(), "the first Ctrl-C ended it")
            live.stop_with(b"\x03")
        text = self.run_case("chime.wav", b"0:0", keys, 130)
        self.assertEqual(text.count(notice), 1, text)
        self.assertIn(b"pvplay: interrupted", text)

    def test_line_fits_a_narrow_pane(self):
        def wait_and_stop(live):
            time.sleep(0.6)
            live.stop_with(b"\x1b")
        text = self.run_case("chime.wav", b"0:0", wait_and_stop, 0, columns=14, progress=b"0:0")
        lines = [part.split(b"\n")[0] for part in text.split(CLEAR)[1:]]
        self.assertGreater(len(lines), 2, text)
        for line in lines:
            self.assertLess(len(line), 14, line)

    def test_escape_fades_the_sound_out(self):
        # SDL's disk driver writes what the device plays, in real time.
        out = tempfile.mkdtemp(prefix="pvplay-disk-")
        try:
            tone = os.path.join(out, "tone.wav")
            rate = 22050
            samples = b"".join(struct.pack("<h", int(16000 * math.sin(2 * math.pi * 440 * i / rate)))
                               for i in range(rate * 4))
            with open(tone, "wb") as f:
                f.write(b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
                        struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) +
                        b"data" + struct.pack("<I", len(samples)) + samples)
            played = os.path.join(out, "played.raw")
            live = Live(tone, env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": played})
            try:
                self.assertTrue(live.read_until(b"vol 4095"), live.text)
                time.sleep(0.5)
                live.stop_with(b"\x1b")
                self.assertEqual(live.wait(10), 0, live.text)
            finally:
                live.close()
            with open(played, "rb") as f:
                raw = f.read()
            left = struct.unpack("<%dh" % (len(raw) // 2), raw)[0::2]
            last = max(i for i, v in enumerate(left) if abs(v) > 30)
            self.assertGreater(last, 44100 * 0.3)
            # Full level 60 ms before the end; the last 2 ms well down: no click.
            peak = lambda ms: max(abs(v) for v in left[last - int(ms * 44.1):][:220])
            self.assertGreater(peak(60), 15000)
            self.assertLess(peak(2), 4000)
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_dash_wants_a_file_on_standard_input_not_the_terminal(self):
        for args, says in [(["-"], b"standard input, which is a terminal"),
                           ([os.path.join(EXAMPLES, "chime.wav"), "--render", "-"],
                            b"standard output, which is a terminal")]:
            live = Live(*args)
            try:
                self.assertEqual(live.wait(10), 2, live.text)
                self.assertIn(says, live.text)
            finally:
                live.close()

    def test_signal_during_a_render_keeps_the_earlier_file(self):
        tmp = tempfile.mkdtemp(prefix="pvplay-live-")
        try:
            # One note, then the end of the track half an hour later: long to
            # render when silence does not end it.
            track = b"\x00\x90\x3c\x40\x83\x60\x80\x3c\x00\xe9\xbc\x00\xff\x2f\x00"
            song = os.path.join(tmp, "long.mid")
            with open(song, "wb") as f:
                f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)
            out = os.path.join(tmp, "out.wav")
            with open(out, "wb") as f:
                f.write(b"an earlier render")
            env = dict(os.environ, TMPDIR=tmp)
            proc = spawn([PVPLAY, song, "--render", out, "--max-length", "40:00"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            self.addCleanup(end_process, proc)
            time.sleep(1)
            self.assertIsNone(proc.poll(), "the render ended before the signal")
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(10), -signal.SIGTERM)
            self.assertEqual(sorted(os.listdir(tmp)), ["long.mid", "out.wav"])
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"an earlier render")
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_ctrl_c_twice_ends_a_wav_render_and_writes_nothing(self):
        tmp = tempfile.mkdtemp(prefix="pvplay-live-")
        try:
            # 40 minutes of silence, 8-bit at 8 kHz: long enough to render.
            song = os.path.join(tmp, "long.wav")
            n = 8000 * 60 * 40
            with open(song, "wb") as f:
                f.write(b"RIFF" + struct.pack("<I", 36 + n) + b"WAVEfmt " +
                        struct.pack("<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8) + b"data" + struct.pack("<I", n))
                f.write(b"\x80" * n)
            out = os.path.join(tmp, "out.wav")
            env = dict(os.environ, TMPDIR=tmp)
            proc = spawn([PVPLAY, song, "--render", out], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
            self.addCleanup(end_process, proc)
            # Until its files are checked, a Ctrl-C ends pvplay at once; the
            # render's temporary file beside OUT.wav, grown past its header,
            # says it is rendering.
            rendering = lambda: [f for f in glob.glob(os.path.join(tmp, "pvplay-*", "render.wav"))
                                 if os.path.getsize(f) > 44]
            end = time.monotonic() + 20
            while not rendering() and proc.poll() is None and time.monotonic() < end:
                time.sleep(0.02)
            self.assertTrue(rendering(), "the render never started")
            proc.send_signal(signal.SIGINT)
            time.sleep(0.3)
            self.assertIsNone(proc.poll(), "the first Ctrl-C ended it")
            proc.send_signal(signal.SIGINT)
            err = proc.communicate(timeout=10)[1]
            self.assertEqual(proc.returncode, 130, err)
            # No Esc to press in a render.
            self.assertIn(b"PVWAV ignores Ctrl-C, as on DOS: a second Ctrl-C ends pvplay\n", err)
            self.assertEqual(err.count(b"Ctrl-C"), 2, err)
            self.assertEqual(sorted(os.listdir(tmp)), ["long.wav"])
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_signal_ends_it_without_a_terminal(self):
        # Standard input not a terminal: no raw mode, and the sound device's
        # library must not take SIGTERM for itself.
        tmp = tempfile.mkdtemp(prefix="pvplay-live-")
        try:
            env = dict(os.environ, SDL_AUDIODRIVER="dummy", TMPDIR=tmp)
            proc = spawn([PVPLAY, os.path.join(EXAMPLES, "chime.wav")], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            self.addCleanup(end_process, proc)
            time.sleep(1)
            self.assertIsNone(proc.poll(), "ended before the signal")
            sent = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(10), -signal.SIGTERM)
            self.assertLess(time.monotonic() - sent, 1, "did not stop in time")
            self.assertEqual(os.listdir(tmp), [], "the temporary folder stayed")
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, (v & 0x7F) | 0x80)
        v >>= 7
    return bytes(out)


def note_then_rest(path, rest=0x0FFFFFFF):
    """One note of a quarter of a second, then a rest of about 80 days."""
    track = b"\x00\xff\x51\x03\x07\xa1\x20\x00\x90\x3c\x64\x30\x80\x3c\x00" + vlq(rest) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track)
    return path


class LiveHabits(unittest.TestCase):
    """What a user of other terminal players expects: the progress line's
    pace and length, Ctrl-Z, Ctrl-C in a render, streaming to a pipe, and
    nothing left behind whatever signal ends pvplay."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pvplay-live-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.env = dict(os.environ, SDL_AUDIODRIVER="dummy", TMPDIR=self.tmp)

    def live(self, *args, **kw):
        live = Live(*args, **kw)
        self.addCleanup(live.close)
        return live

    def rendering(self):
        """The render's temporary beside OUT, grown past its header."""
        return [f for f in glob.glob(os.path.join(self.tmp, "pvplay-*", "render.wav")) if os.path.getsize(f) > 44]

    def test_progress_line_redraws_at_most_ten_times_a_second(self):
        # A hundred notes a second: the events counted change at every tick.
        track = b"\x00\xff\x51\x03\x07\xa1\x20" + b"".join(
            b"\x00\x90\x3c\x40\x02\x80\x3c\x00" for _ in range(3000)) + b"\x00\xff\x2f\x00"
        dense = os.path.join(self.tmp, "dense.mid")
        with open(dense, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track)
        live = self.live(dense)
        self.assertTrue(live.read_until(b"Now playing"), live.text)
        start, before = time.monotonic(), live.text.count(CLEAR)
        live.read_until(b"\0", 2)
        rate = (live.text.count(CLEAR) - before) / (time.monotonic() - start)
        self.assertGreater(rate, 3, live.text[-200:])
        self.assertLessEqual(rate, 10.5, live.text[-200:])
        # -q: none at all.
        quiet = self.live("-q", os.path.join(EXAMPLES, "tune.mid"))
        self.assertTrue(quiet.read_until(b"Now playing"), quiet.text)
        quiet.read_until(b"\0", 1)
        self.assertNotIn(CLEAR, quiet.text)
        self.assertNotIn(b"needs", quiet.text)

    def test_progress_line_shows_the_length_to_expect(self):
        song = note_then_rest(os.path.join(self.tmp, "rest.mid"))
        for args, length in [([], b" / 0:10.2"), (["--max-length", "1:30"], b" / 1:30.0")]:
            live = Live(song, *args)
            try:
                self.assertTrue(live.read_until(length, 10), live.text[-200:])
            finally:
                live.close()

    def test_ctrl_z_suspends_with_the_terminal_put_back(self):
        live = self.live(os.path.join(EXAMPLES, "tune.mid"), own_session=False)
        self.assertTrue(live.read_until(b"Now playing"), live.text)
        raw = lambda: not termios.tcgetattr(live.slave)[3] & (termios.ECHO | termios.ICANON)
        self.assertTrue(raw())
        os.write(live.master, b"\x1a")
        stopped = False
        end = time.monotonic() + 5
        while not stopped and time.monotonic() < end:
            pid, status = os.waitpid(live.proc.pid, os.WNOHANG | os.WUNTRACED)
            self.assertFalse(pid and not os.WIFSTOPPED(status), "ended instead of stopping")
            stopped = bool(pid)
            time.sleep(0.02)
        self.assertTrue(stopped, "Ctrl-Z did not stop it")
        self.assertEqual(termios.tcgetattr(live.slave), live.cooked)
        os.kill(live.proc.pid, signal.SIGCONT)
        end = time.monotonic() + 5
        while not raw() and time.monotonic() < end:
            time.sleep(0.02)
        self.assertTrue(raw(), "raw mode did not come back")
        self.assertIsNone(live.proc.poll())
        live.stop_with(b"x")
        self.assertEqual(live.wait(10), 0, live.text)
        self.assertEqual(termios.tcgetattr(live.slave), live.cooked)

    def test_ctrl_c_ends_a_midi_render_and_keeps_the_earlier_file(self):
        song = note_then_rest(os.path.join(self.tmp, "rest.mid"))
        out = os.path.join(self.tmp, "out.wav")
        with open(out, "wb") as f:
            f.write(b"an earlier render")
        proc = spawn([PVPLAY, song, "--max-length", "40:00", "--render", out], stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env)
        self.addCleanup(end_process, proc)
        end = time.monotonic() + 20
        while not self.rendering() and proc.poll() is None and time.monotonic() < end:
            time.sleep(0.02)
        self.assertTrue(self.rendering(), "the render never started")
        proc.send_signal(signal.SIGINT)
        err = proc.communicate(timeout=10)[1]
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn(("pvplay: interrupted; %s not written\n" % out).encode(), err)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"an earlier render")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["out.wav", "rest.mid"])

    def test_render_to_a_pipe_streams_as_it_goes(self):
        song = note_then_rest(os.path.join(self.tmp, "rest.mid"))
        proc = spawn([PVPLAY, song, "--max-length", "40:00", "--render", "-"], stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        self.addCleanup(end_process, proc)
        got = b""
        end = time.monotonic() + 20
        while len(got) < 1 << 20 and time.monotonic() < end:
            r, _, _ = select.select([proc.stdout], [], [], 0.1)
            if r:
                chunk = os.read(proc.stdout.fileno(), 1 << 16)
                if not chunk:
                    break
                got += chunk
        # A megabyte (6 s of sound) of a 40-minute render, while it renders;
        # its length unknown beforehand, the header says so.
        self.assertGreaterEqual(len(got), 1 << 20)
        self.assertIsNone(proc.poll(), "the render ended first")
        self.assertEqual(got[:4], b"RIFF")
        self.assertEqual(got[4:8], b"\xff\xff\xff\xff")
        self.assertEqual(got[36:44], b"data\xff\xff\xff\xff")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), -signal.SIGTERM)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["rest.mid"])
        # /dev/stdout on a pipe is the pipe: written through, the length known.
        out = subprocess.run([PVPLAY, os.path.join(EXAMPLES, "chime.wav"), "--render", "/dev/stdout"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=self.env, timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout[:4], b"RIFF")
        self.assertEqual(struct.unpack("<I", out.stdout[40:44])[0], len(out.stdout) - 44)

    def test_a_closed_pipe_ends_it_quietly_and_leaves_nothing(self):
        # The sound on standard output, closed after its first bytes (far more
        # follow), or the program's text there, closed before the first line
        # (after it, the last lines may already sit in the pipe on a slow machine).
        for args, read in [(["--render", "-"], lambda p: p.stdout.read(100)),
                           (["--render", os.path.join(self.tmp, "out.wav")], lambda p: b"nothing read")]:
            proc = spawn([PVPLAY, os.path.join(EXAMPLES, "tune.mid"), *args], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
            self.addCleanup(end_process, proc)
            self.assertTrue(read(proc))
            proc.stdout.close()
            err = proc.stderr.read()
            self.assertEqual(proc.wait(20), -signal.SIGPIPE, err)
            self.assertNotIn(b"failed", err)
            self.assertEqual(os.listdir(self.tmp), [], args)

    def test_no_signal_that_ends_it_leaves_a_temporary(self):
        # Each signal whose default is to end a process, at a point of its
        # own: reading standard input, checking, rendering.
        sigs = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
                signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV, signal.SIGUSR2, signal.SIGPIPE,
                signal.SIGALRM, signal.SIGTERM, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGVTALRM,
                signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS]
        left = []
        for i, sig in enumerate(sigs):
            out = os.path.join(self.tmp, "out.wav")
            with open(os.path.join(EXAMPLES, "tune.mid"), "rb") as song:
                proc = spawn([PVPLAY, "-", os.path.join(EXAMPLES, "chime.wav"), "--render", out], stdin=song,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
            self.addCleanup(end_process, proc)
            time.sleep(0.04 * (i % 8))
            proc.send_signal(sig)
            proc.wait(20)
            stayed = [f for f in os.listdir(self.tmp) if f != "out.wav"]
            if stayed:
                left.append((signal.Signals(sig).name, stayed))
            shutil.rmtree(self.tmp)
            os.mkdir(self.tmp)
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
