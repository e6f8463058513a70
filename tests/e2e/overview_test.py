#!/usr/bin/env python3
"""What scripts read and steer: `--list`, `--list --json`, `--pause`, `--remove`, against a
seeded store and against three downloads running from a real nginx on loopback. Usage:
overview_test.py [unittest options], with TARNWICK_EXE naming the executable."""

import json
import os
import random
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from servers import Nginx, free_port, kill_and_reap, read_text, start_tarnwick, terminal_env  # noqa: E402
from session_case import EXE, SessionCase, new_work, remove_work, skip_unless_ready  # noqa: E402

_work = None
_nginx = None


def setUpModule():
    global _work, _nginx
    skip_unless_ready(Nginx.binary)
    _work = new_work("tarnwick-e2e-overview-")
    www = os.path.join(_work, "www")
    os.makedirs(www)
    for i in range(3):
        with open(os.path.join(www, f"f{i}.bin"), "wb") as f:
            f.write(random.Random(i).randbytes(3_000_000))
    _nginx = Nginx(os.path.join(_work, "nginx"), www, "limit_rate 400k;").start()


def tearDownModule():
    if _nginx:
        _nginx.stop()
    remove_work(_work)


def lease_of(pid, right=True):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    start = stat[stat.rindex(")") + 2:].split()[19]
    return f"{pid}:{start}" if right else f"{pid}:{start}1"


class Scripts(SessionCase):
    def tarnwick(self, *args):
        r = subprocess.run([EXE, *args], capture_output=True, text=True, env=terminal_env(self.home), timeout=30)
        return r.returncode, r.stdout, r.stderr

    def listing(self):
        status, out, err = self.tarnwick("--list", "--json")
        self.assertEqual(status, 0, err)
        return {row["slot"]: row for row in json.loads(out)}

    def test_list_json_and_table_of_a_seeded_store(self):
        holder = subprocess.Popen(["sleep", "60"])
        self.addCleanup(kill_and_reap, holder)
        s = self.store
        for slot, url, local, start in (("02", "http://user:hunter2@h.example/a.zip", "/d/a.zip", 500),
                                        ("07", "ftp://h.example/b.iso", "/d/b\tx\ny.iso", 0),
                                        ("11", "http://h.example/c.tar", "", 0)):
            s.set("FileQueue", "Get" + slot, url)
            if local:
                s.set("FileQueue", "Local" + slot, local)
            if start:
                s.set("FileQueue", "Start" + slot, start)
        # 02 stopped in pieces: its bytes are Start and the finished ranges beyond it.
        s.set("FileQueue", "Pieces02", "1000-1500,1800-2000")
        # 07 runs and has published; 02's holder has ended (its phase is old news); 11 is new.
        for name, value in (("Size07", 4000), ("Done07", 1000), ("Rate07", 250), ("Phase07", "receiving"),
                            ("Connections07", 1), ("Size02", 2000), ("Phase02", "receiving"), ("Rate02", 9)):
            s.set("FileQueue", name, value)
        s.set("Running", "07", lease_of(holder.pid))
        s.set("Running", "02", lease_of(holder.pid, right=False))

        rows = self.listing()
        self.assertEqual(sorted(rows), ["02", "07", "11"])
        self.assertEqual(rows["02"], {"slot": "02", "url": "http://user:***@h.example/a.zip", "file": "/d/a.zip",
                                      "size": 2000, "done": 1200, "rate": 0, "state": "queued", "retry_at": None,
                                      "connections": 0, "pid": None, "turn": None, "reason": None})
        self.assertEqual((rows["07"]["state"], rows["07"]["pid"], rows["07"]["done"], rows["07"]["rate"]),
                         ("receiving", holder.pid, 1000, 250))
        self.assertEqual((rows["11"]["file"], rows["11"]["size"]), (None, None))

        status, out, _ = self.tarnwick("--list")
        self.assertEqual(status, 0)
        lines = out.splitlines()
        self.assertEqual(len(lines), 4)
        self.assertNotIn("hunter2", out)
        # A tab or a line break in a name is shown as an escape: no column or row of its own.
        self.assertIn("b\\tx\\ny.iso", lines[2])
        # Aligned: every column starts where its heading does.
        for heading in ("FILE", "STATE", "URL"):
            at = lines[0].index(heading)
            self.assertTrue(all(line[at - 2:at] == "  " for line in lines[1:]), out)

        for args, status_wanted, said in ((("--pause", "#05"), 1, "There is no download #05."),
                                          (("--remove", "#5"), 1, "There is no download #05."),
                                          (("--pause", "#02"), 0, "#02 is not running."),
                                          (("--remove", "#02"), 0, "#02 removed."),
                                          (("--pause", "#x"), 1, "no download number"),
                                          (("--resume", "#05"), 1, "There is no download #05."),
                                          (("-j", "0"), 1, "-j takes a number from 1 to 50, not '0'"),
                                          (("--max-active=x",), 1, "--max-active takes a number from 1 to 50")):
            status, out, err = self.tarnwick(*args)
            self.assertEqual(status, status_wanted, args)
            self.assertIn(said, out + err, args)
        # --delete: the partial file goes with the entry; alone it is no job.
        part = self.local("c.tar")
        with open(part, "wb") as f:
            f.write(b"x" * 10)
        s.set("FileQueue", "Local11", part)
        self.assertEqual(self.tarnwick("--delete", "#11")[0], 1)
        status, out, err = self.tarnwick("--remove", "--delete", "#11")
        self.assertEqual((status, out.strip()), (0, "#11 removed. Its file was deleted."), err)
        self.assertFalse(os.path.exists(part))
        # A download that has not made its file yet has none to delete: what stands there is another's.
        s.set("FileQueue", "Get12", "http://127.0.0.1:9/c.tar")
        s.set("FileQueue", "Local12", part)
        s.set("FileQueue", "NewFile12", 1)
        with open(part, "wb") as f:
            f.write(b"not yours")
        status, out, err = self.tarnwick("--remove", "--delete", "#12")
        self.assertEqual((status, out.strip()), (0, "#12 removed."), err)
        self.assertTrue(os.path.exists(part))
        self.assertEqual(sorted(self.listing()), ["07"])

    def test_three_downloads_listed_paused_removed_and_finished(self):
        # The first URL carries a login, whose password nobody else sees: not ps, not --list.
        urls = [_nginx.url(f"/f{i}.bin") for i in range(3)]
        urls[0] = urls[0].replace("://", "://u:Secr3tPw@")
        procs = [start_tarnwick(EXE, ["-o", self.local(f"f{i}.bin"), urls[i]], self.home) for i in range(3)]
        for p in procs:
            self.addCleanup(kill_and_reap, p)
        deadline = time.monotonic() + 20
        rows = {}
        while time.monotonic() < deadline:
            rows = self.listing()
            if len(rows) == 3 and all(r["state"] == "receiving" and r["rate"] > 0 for r in rows.values()):
                break
            time.sleep(0.2)
        self.assertEqual(sorted(r["pid"] for r in rows.values()), sorted(p.pid for p in procs), rows)
        slot = {r["pid"]: s for s, r in rows.items()}
        first, second = slot[procs[0].pid], slot[procs[1].pid]
        with open("/proc/%d/cmdline" % procs[0].pid, "rb") as f:
            self.assertIn(b"u:***@", f.read())
        self.assertEqual(rows[first]["url"], urls[0].replace("Secr3tPw", "***"))

        status, out, err = self.tarnwick("--pause", "#" + first)
        self.assertEqual((status, out.strip()), (0, f"#{first}: paused"), err)
        # Nobody at its terminal can resume it: it ends and keeps its entry.
        self.assertEqual(procs[0].wait(timeout=10), 2)
        status, out, err = self.tarnwick("--remove", "#" + second)
        self.assertEqual((status, out.strip()), (0, f"#{second}: removed"), err)
        self.assertEqual(procs[1].wait(timeout=10), 1)
        self.assertEqual(procs[2].wait(timeout=30), 0)

        rows = self.listing()
        self.assertEqual(list(rows), [first])
        self.assertEqual((rows[first]["state"], rows[first]["pid"]), ("queued", None))
        self.assertGreater(rows[first]["done"], 0)
        with open(self.local("f2.bin"), "rb") as f:
            self.assertEqual(f.read(), random.Random(2).randbytes(3_000_000))

        # From a script: the queued one resumed in a process of its own, paused with every
        # running one, and resumed with every queued one until it completes.
        self.store.set("Config", "Connections", 1)  # slow enough to be seen receiving
        def receiving():
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                row = self.listing().get(first)
                if row and row["state"] == "receiving":
                    return row
                time.sleep(0.2)
            self.fail(self.listing())

        for args, said in ((("--resume", "#" + first), f"#{first}: started"), (("--pause", "all"), f"#{first}: paused"),
                           (("--resume", "all"), f"#{first}: started; it runs when its turn comes")):
            if args[0] == "--pause":
                copy = receiving()["pid"]
            status, out, err = self.tarnwick(*args)
            self.assertEqual((status, out.strip()), (0, said), err)
            if args[0] == "--pause":
                deadline = time.monotonic() + 10
                while os.path.exists(f"/proc/{copy}") and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertEqual(self.listing()[first]["state"], "queued")
        deadline = time.monotonic() + 30
        while self.listing() and time.monotonic() < deadline:
            time.sleep(0.3)
        self.assertEqual(self.listing(), {})
        with open(self.local("f0.bin"), "rb") as f:
            self.assertEqual(f.read(), random.Random(0).randbytes(3_000_000))

    def test_a_failed_download_stays_listed_with_its_reason_until_removed(self):
        # A missing file (its entry goes) and a refused connection (its tries used up, its
        # entry kept for a resume): both listed as failed, each with why, until removed.
        closed = free_port()
        cases = ((_nginx.url("/nothere.zip"), 8, "not found"),
                 (f"http://127.0.0.1:{closed}/refused.bin", 4, "refused"))
        for url, exit_status, why in cases:
            with self.subTest(url=url):
                name = url.rsplit("/", 1)[1]
                p = start_tarnwick(EXE, ["-o", self.local(name), url], self.home)
                self.addCleanup(kill_and_reap, p)
                self.assertEqual(p.wait(timeout=30), exit_status)
                rows = [r for r in self.listing().values() if r["file"] and r["file"].endswith(name)]
                self.assertEqual(len(rows), 1, self.listing())
                row = rows[0]
                self.assertEqual((row["state"], row["pid"]), ("failed", None))
                self.assertIn(why, row["reason"].lower())
                status, out, err = self.tarnwick("--list")
                self.assertRegex(out, r"(?m)^#%s .*failed: " % row["slot"])
                status, out, err = self.tarnwick("--remove", "#" + row["slot"])
                self.assertEqual((status, out.strip()), (0, f"#{row['slot']} removed."), err)
                self.assertNotIn(row["slot"], self.listing())

    def test_the_limit_holds_across_processes(self):
        self.store.set("Config", "MaxActive", 1)
        procs = []
        for i in range(3):
            procs.append(start_tarnwick(EXE, ["-o", self.local(f"f{i}.bin"), _nginx.url(f"/f{i}.bin")], self.home))
            self.addCleanup(kill_and_reap, procs[-1])
            time.sleep(0.3)  # each comes after the one before in line
        deadline, rows = time.monotonic() + 20, {}
        while time.monotonic() < deadline:
            rows = {r["pid"]: r for r in self.listing().values()}
            if len(rows) == 3 and rows.get(procs[0].pid, {}).get("state") == "receiving":
                break
            time.sleep(0.2)
        running, waiting, last = (rows[p.pid] for p in procs)
        self.assertEqual([(r["state"], r["turn"], r["done"]) for r in (waiting, last)],
                         [("pending", 1, 0), ("pending", 2, 0)], rows)
        self.assertEqual(list(self.listing()), [running["slot"], waiting["slot"], last["slot"]])
        # Each says where it stands.
        said = read_text(self.local("session.out"))
        self.assertIn("Waiting for its turn: 0 ahead", said)
        self.assertIn("Waiting for its turn: 1 ahead", said)
        # One waiting can be paused too; a paused running one leaves its place to the next.
        for proc, row in ((procs[1], waiting), (procs[0], running)):
            self.assertEqual(self.tarnwick("--pause", "#" + row["slot"])[0], 0)
            self.assertEqual(proc.wait(timeout=10), 2)
        self.assertEqual(procs[2].wait(timeout=30), 0)
        with open(self.local("f2.bin"), "rb") as f:
            self.assertEqual(f.read(), random.Random(2).randbytes(3_000_000))


if __name__ == "__main__":
    unittest.main()
