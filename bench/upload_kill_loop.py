#!/usr/bin/env python3
"""Uploads against crashes: the real application is SIGKILLed while browser uploads stream, land and are taken
in, at varied moments, then started again; each upload that had no answer is sent again (as a sender would,
so the start-up scan and the sent-again upload meet), and at the end every upload is counted on disk: stored
(a clip of its bytes), in its playlist, stored twice (its bytes in two files of the media folder).

With --full-disk P, the projects folder is a small file system of its own (the run goes on in a mount
namespace of its own) and is full for a share P of the rounds after the first: the uploads of such a round
cannot be saved into the project: such an upload is answered 202, kept (in the show, saved with the project's
next write). Counted at the end besides: lost (answered as added or kept, and no clip of its bytes).

With --resend-failed, an upload answered with an error (5xx) is sent again once, at once, as a sender does;
with --resend-kept, one answered 202 kept too (as a sender that sends again whatever was not plainly added).

With --held, each round also sends the bytes of a still answered in an earlier round once more, to a playlist
of its own: content the host holds already, which becomes a further clip of the held file (kept, in a full
round). Such an upload counts as stored when a clip of its bytes is in its own playlist, and clips twice
counts the bytes shown by more clips than uploads sent them.

usage: bench/upload_kill_loop.py BINARY [--rounds N] [--seconds S] [--seed K] [--full-disk P] [--resend-failed]
                                        [--resend-kept] [--held]
BINARY is bin/ombry of an installed tree or the build's program. Loopback only; Xvfb for its display.
"""
import argparse
import hashlib
import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

TOKEN = "killloop"
failures = {}  # the last failed answer of each upload
kept = set()  # uploads answered 202, kept
kept_ids = {}  # the clip id the last 202 kept answer of each upload gave
resend = {"failed": False, "kept": False}
resent = set()  # uploads sent again at once after their answer


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class App:
    def __init__(self, binary, home, display, port):
        self.binary, self.home, self.display, self.port = binary, home, display, port
        self.proc = None
        self.starts = 0

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("DISPLAY", "QT_QPA_PLATFORM")}
        env.update({
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.home, "runtime", "no-session-bus"),
        })
        return env

    def start(self):
        self.starts += 1
        log = open(os.path.join(self.home, "ombry-%d.log" % self.starts), "wb")
        self.proc = subprocess.Popen([self.binary], env=self.env(), cwd=self.home, stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log)
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the application ended at start (status %s)" % self.proc.returncode)
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
                c.request("GET", "/api/upload/meta?k=" + TOKEN)
                if c.getresponse().status == 200:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("the upload route never answered")

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def quit(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.kill()


def send(port, upload, answers, sent=None):
    """POSTs the file; records a 200 whose body says ok. `sent` is set once the last byte is on its way."""
    query = urllib.parse.urlencode({"k": TOKEN, "filename": upload["name"], "title": upload["title"],
                                    "newPlaylist": upload["playlist"]}, quote_via=urllib.parse.quote)
    try:
        size = os.path.getsize(upload["file"])
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        c.putrequest("POST", "/api/upload/file?" + query)
        c.putheader("Content-Type", "application/octet-stream")
        c.putheader("Content-Length", str(size))
        c.endheaders()
        with open(upload["file"], "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                c.send(block)
        if sent:
            sent.set()
        r = c.getresponse()
        body = r.read()
        reply = json.loads(body) if body.startswith(b"{") else {}
        again = False
        if r.status == 200 and reply.get("ok"):
            answers[upload["key"]] = True
        elif r.status == 202 and reply.get("ok") and reply.get("kept"):
            answers[upload["key"]] = True
            kept.add(upload["key"])
            kept_ids[upload["key"]] = reply.get("id")
            again = resend["kept"]
        else:
            failures[upload["key"]] = "%d %s" % (r.status, body[:200].decode(errors="replace"))
            again = resend["failed"] and r.status >= 500
        if again and upload["key"] not in resent:
            resent.add(upload["key"])
            if sent:
                sent.set()
            send(port, upload, answers)
    except (OSError, http.client.HTTPException, ValueError) as e:
        failures[upload["key"]] = repr(e)
    finally:
        if sent:
            sent.set()


def make_sources(folder):
    """A still and two sounds (16 and 64 MB) to copy from; each upload appends bytes of its own."""
    out = {}
    specs = {
        "still.png": ["-f", "lavfi", "-i", "testsrc2=s=640x360", "-frames:v", "1"],
        "short.wav": ["-f", "lavfi", "-i", "sine=f=440:d=87", "-ac", "2", "-ar", "48000"],
        "long.wav": ["-f", "lavfi", "-i", "sine=f=220:d=349", "-ac", "2", "-ar", "48000"],
    }
    for name, args in specs.items():
        path = os.path.join(folder, name)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args, path], check=True)
        out[name] = path
    return out


class ProjectsDisk:
    """The projects folder on a small tmpfs of this mount namespace, filled to its last byte on request."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", folder], check=True)
        self.filler = os.path.join(folder, "filler")

    def fill(self):
        with open(self.filler, "wb", buffering=0) as f:
            for size in (1 << 16, 1):
                try:
                    while True:
                        f.write(b"x" * size)
                except OSError:
                    pass

    def free(self):
        if os.path.exists(self.filler):
            os.remove(self.filler)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--rounds", type=int, default=20)  # about 80 MB stored a round
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--seed", type=int, default=69)
    ap.add_argument("--keep", action="store_true", help="leave the scratch home and print its path")
    ap.add_argument("--planted", action="store_true",
                    help="instead of timed kills, leave by hand what a kill leaves mid-ingest (the file in the media "
                         "folder with a whole, empty or cut side file, behind a 1 GiB one the start-up scan hashes "
                         "first or not), start, and send the upload again at once")
    ap.add_argument("--full-disk", type=float, default=0.0,
                    help="share of the rounds (after the first) with the projects folder full")
    ap.add_argument("--resend-failed", action="store_true", help="send an upload answered 5xx again once, at once")
    ap.add_argument("--resend-kept", action="store_true", help="send an upload answered 202 kept again once, at once")
    ap.add_argument("--held", action="store_true",
                    help="each round, send an earlier round's still again to a playlist of its own")
    args = ap.parse_args()
    resend.update(failed=args.resend_failed, kept=args.resend_kept)
    if args.full_disk and not os.environ.get("UPLOAD_KILL_OWN_MOUNTS"):
        # Again, in a mount namespace of its own, where it may mount the small file system.
        env = dict(os.environ, UPLOAD_KILL_OWN_MOUNTS="1")
        flag = "-m" if os.getuid() == 0 else "-rm"
        return subprocess.run(["unshare", flag, sys.executable, *sys.argv], env=env).returncode
    rng = random.Random(args.seed)
    began = time.time()

    home = tempfile.mkdtemp(prefix="upload-kill-")
    for sub in ("data/Ombry", "config/Ombry", "runtime", "state"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    port = free_port()
    with open(os.path.join(home, "config/Ombry/defaults.json"), "w") as f:
        json.dump({"hasSeenOnboarding": True}, f)
    with open(os.path.join(home, "data/Ombry/settings.json"), "w") as f:
        json.dump({"remoteControlEnabled": True, "remoteControlPort": port, "remoteControlPassword": "stage door",
                   "mediaUploadEnabled": True, "mediaUploadToken": TOKEN}, f)
    sources = make_sources(home)
    disk = ProjectsDisk(os.path.join(home, "data/Ombry/Projects")) if args.full_disk else None
    full_rounds = 0
    display_number = 90 + os.getpid() % 800
    xvfb = subprocess.Popen(["Xvfb", ":%d" % display_number, "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    app = App(os.path.abspath(args.binary), home, ":%d" % display_number, port)

    uploads, pending, answers = {}, [], {}
    held_pool = []  # stills answered in earlier rounds, kept to be sent again elsewhere
    kills = in_flight = 0
    ever_in_flight = set()
    media = os.path.join(home, "data/Ombry/Media")
    try:
        for rnd in range(args.rounds if args.planted else 0):
            if time.time() - began > args.seconds:
                break
            key = "p%02d" % rnd
            os.makedirs(media, exist_ok=True)
            path = os.path.join(home, "src-" + key + ".png")
            shutil.copyfile(sources["still.png"], path)
            with open(path, "ab") as f:
                f.write(("upload " + key).encode() * 4)
            u = {"key": key, "file": path, "name": "clip-%s.png" % key, "title": "Title " + key,
                 "playlist": "List " + key, "hash": sha256(path)}
            uploads[key] = u
            side = json.dumps({"displayName": u["title"], "newPlaylistName": u["playlist"]})
            side = rng.choice([side, "", side[:len(side) // 2]])
            shutil.copyfile(path, os.path.join(media, u["name"]))
            with open(os.path.join(media, u["name"] + ".obingest.json"), "w") as f:
                f.write(side)
            big = os.path.join(media, "big-%s.mov" % key)
            with open(big, "wb") as f:
                f.truncate(1 << 30)
                f.seek(0, 2)
                f.write(key.encode())
            with open(big + ".obingest.json", "w") as f:
                f.write("{}")
            app.start()
            send(port, u, answers)
            time.sleep(rng.uniform(0.0, 1.5))
            app.kill()
            kills += 1
            in_flight += 1
            ever_in_flight.add(key)
        for rnd in range(0 if args.planted else args.rounds):
            if time.time() - began > args.seconds:
                break
            full = disk is not None and rnd > 0 and rng.random() < args.full_disk
            if full:
                disk.fill()
                full_rounds += 1
            app.start()
            batch = list(pending)
            for i, source in enumerate(sorted(sources)):
                key = "r%02d-%d" % (rnd, i)
                path = os.path.join(home, "src-" + key + os.path.splitext(source)[1])
                shutil.copyfile(sources[source], path)
                with open(path, "ab") as f:
                    f.write(("upload " + key).encode() * 4)
                uploads[key] = {"key": key, "file": path, "name": "clip-%s%s" % (key, os.path.splitext(source)[1]),
                                "title": "Title " + key, "playlist": "List " + key, "hash": sha256(path)}
                batch.append(key)
            if args.held and held_pool:
                source = rng.choice(held_pool)
                key = "r%02d-h" % rnd
                path = os.path.join(home, "src-" + key + ".png")
                shutil.copyfile(source["file"], path)
                uploads[key] = {"key": key, "file": path, "name": "clip-%s.png" % key, "title": "Title " + key,
                                "playlist": "List " + key, "hash": source["hash"], "held": True}
                batch.append(key)
            # Half the kills land anywhere (mostly while bodies stream); the other half just after one upload's
            # last byte was sent, where its sync, hash, move, side file and project write follow one another.
            events = {k: threading.Event() for k in batch}
            threads = [threading.Thread(target=send, args=(port, uploads[k], answers, events[k])) for k in batch]
            for t in threads:
                t.start()
            if rng.random() < 0.5:
                time.sleep(rng.uniform(0.0, 2.5))
            else:
                events[rng.choice(batch)].wait(30)
                time.sleep(rng.uniform(0.0, 0.4))
            app.kill()
            kills += 1
            for t in threads:
                t.join()
            if full:
                disk.free()
            pending = [k for k in batch if not answers.get(k)]
            for k in batch:  # what was answered is not sent again: its bytes go (the disk holds every stored one)
                if answers.get(k):
                    if args.held and uploads[k]["file"].endswith(".png") and not uploads[k].get("held"):
                        held_pool.append(uploads[k])
                    else:
                        os.remove(uploads[k]["file"])
            in_flight += len(pending)
            ever_in_flight.update(pending)
        # The last start: what is still unanswered is sent once more and must be answered.
        app.start()
        threads = [threading.Thread(target=send, args=(port, uploads[k], answers)) for k in pending]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # The start-up scan's own ingests: until no side file is left (or a side file it will not finish stays).
        deadline, last, still = time.time() + 600, None, 0
        while time.time() < deadline:
            time.sleep(2)
            left = sorted(n for n in os.listdir(media) if n.endswith(".obingest.json"))
            still = still + 1 if left == last else 0
            if not left or still >= 5:
                break
            last = left
        app.quit()
    finally:
        if app.proc and app.proc.poll() is None:
            app.kill()
        xvfb.terminate()
        xvfb.wait()

    by_hash = {}
    for name in os.listdir(media):
        p = os.path.join(media, name)
        if os.path.isfile(p) and not name.endswith(".obingest.json") and not name.startswith("."):
            by_hash.setdefault(sha256(p), []).append(p)
    docs = []
    projects = os.path.join(home, "data/Ombry/Projects")
    if disk:
        disk.free()
    for name in os.listdir(projects) if os.path.isdir(projects) else []:
        if name.endswith(".ombry"):
            with open(os.path.join(projects, name)) as f:
                docs.append(json.load(f))
    doc = max(docs, key=lambda d: len(d.get("media", [])), default={"media": [], "groups": []})
    path_hash = {p: h for h, ps in by_hash.items() for p in ps}
    clips = {}
    for m in doc.get("media", []):
        h = path_hash.get(m.get("path"))
        if h:
            clips.setdefault(h, []).append(m["id"])
    groups = {g.get("name"): set(g.get("mediaIds", [])) for g in doc.get("groups", [])}
    stored = placed = twice = unanswered = astray = lost = 0
    senders = {}  # uploads sending each content
    for u in uploads.values():
        senders[u["hash"]] = senders.get(u["hash"], 0) + 1
    for key, u in uploads.items():
        ids = clips.get(u["hash"], [])
        own = groups.get(u["playlist"], set()) & set(ids)
        found = own if u.get("held") else ids  # held content: its own clip, not the earlier upload's
        stored += bool(found)
        placed += bool(own)
        twice += len(by_hash.get(u["hash"], [])) > 1
        unanswered += not answers.get(key)
        lost += bool(answers.get(key)) and not found
        astray += any(all(i not in g for g in groups.values()) for i in ids)
    side_files = [n for n in os.listdir(media) if n.endswith(".obingest.json")]
    # A kept upload keeps the id its 202 gave: that id is a clip of its bytes at the end.
    ids_kept = sum(kept_ids[k] in clips.get(uploads[k]["hash"], []) for k in kept_ids)
    print("binary: %s" % args.binary)
    print("kills %d, uploads %d, in flight at a kill %d (%d uploads), unanswered at the end %d" %
          (kills, len(uploads), in_flight, len(ever_in_flight), unanswered))
    clipped_twice = sum(len(clips.get(u["hash"], [])) > senders[u["hash"]] for u in uploads.values())
    held = [k for k, u in uploads.items() if u.get("held")]
    print("stored %d, in their playlist %d, stored twice %d, clips twice %d, with a clip in no playlist %d, lost %d;"
          " side files left %d; answered kept %d, sent again at once %d; rounds with the projects folder full %d;"
          " %.0f s" % (stored, placed, twice, clipped_twice, astray, lost, len(side_files), len(kept), len(resent),
                       full_rounds, time.time() - began))
    print("kept uploads whose answered id is their clip at the end: %d of %d" % (ids_kept, len(kept_ids)))
    if args.held:
        print("held content sent to another playlist %d: answered kept %d, in their playlist %d, lost %d" %
              (len(held), sum(k in kept for k in held),
               sum(bool(groups.get(uploads[k]["playlist"], set()) & set(clips.get(uploads[k]["hash"], []))) for k in held),
               sum(bool(answers.get(k)) and not (groups.get(uploads[k]["playlist"], set()) &
                                                   set(clips.get(uploads[k]["hash"], []))) for k in held)))
    for key, u in sorted(uploads.items()):
        if not answers.get(key):
            print("  %s unanswered: %s" % (key, failures.get(key)))
        ids = clips.get(u["hash"], [])
        if len(ids) > senders[u["hash"]]:
            print("  %s: %d clips, sent %s, answered %s%s" %
                  (key, len(ids), "at a kill and again" if key in ever_in_flight else "once",
                   "kept" if key in kept else bool(answers.get(key)), ", sent again at once" if key in resent else ""))
        if key in kept_ids and kept_ids[key] not in ids:
            print("  %s: kept as %s, its clips now %s" % (key, kept_ids[key], ", ".join(ids) or "none"))
        if not (groups.get(u["playlist"], set()) & set(ids)) or len(by_hash.get(u["hash"], [])) > 1:
            print("  %s: clips %d, files %d, in playlist %s, answered %s" %
                  (key, len(ids), len(by_hash.get(u["hash"], [])), bool(groups.get(u["playlist"], set()) & set(ids)),
                   bool(answers.get(key))))
    if args.keep:
        print("home: " + home)
    else:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
