"""The soak's driver; see tools/soak."""
import json, os, shutil, socket, stat, struct, subprocess, sys, tempfile, threading, time

build = sys.argv[1]
quick = "--quick" in sys.argv
CRASHES = 10 if quick else 100
PHASE_S = 3 if quick else 10
HANG_S = 8 if quick else 65          # past the 60 s poll time-out
BURST = 100 if quick else 1000

work = tempfile.mkdtemp(prefix="talvor-soak-")
bundle = os.path.join(work, "TalvorSign.app")
macos = os.path.join(bundle, "Contents/MacOS")
os.makedirs(macos); os.makedirs(os.path.join(bundle, "Contents/Frameworks"))
agent_path = os.path.join(macos, "talvorsign")
shutil.copy(os.path.join(build, "TalvorSign.app/Contents/MacOS/talvorsign"), agent_path)
shutil.copytree(os.path.join(build, "TalvorSign.app/Contents/PlugIns"), os.path.join(bundle, "Contents/PlugIns"))
home = os.path.join(work, "home"); run = os.path.join(work, "run")
os.makedirs(home); os.makedirs(run); os.chmod(run, 0o700)
script = os.path.join(work, "script.json")
launches = os.path.join(work, "launches")
crashloop = os.path.join(work, "crashloop")
fakecore = os.path.join(build, "tests/talvor-fakecore")

# The core in the bundle: crash at once while the crash-loop flag exists, else serve the script.
with open(os.path.join(macos, "talvorsign-backend"), "w") as f:
    f.write(f"""#!/bin/sh
echo $$ >> '{launches}'
[ -e '{crashloop}' ] && exit 1
exec '{fakecore}' --port 28765 --script '{script}'
""")
os.chmod(os.path.join(macos, "talvorsign-backend"), 0o755)

STATUS_OK = json.dumps({"connected": True, "signMode": "local",
                        "certSubject": "UID=MST:0100000001, CN=CÔNG TY TNHH MẪU, L=Hà Nội, C=VN"})
def set_script(routes):
    tmp = script + ".tmp"
    json.dump(routes, open(tmp, "w")); os.replace(tmp, script)
def everywhere(answer):
    return {"GET /api/status": answer, "POST /api/sign-vi-url": answer, "GET /": answer}

env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(home, ".config"),
           XDG_DATA_HOME=os.path.join(home, ".local/share"), QTWEBENGINE_DISABLE_SANDBOX="1",
           QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu")
sock_path = os.path.join(run, "talvorsign.sock")

def frame(urls):
    payload = json.dumps(urls).encode()
    return struct.pack(">I", len(payload)) + payload

def hand_off(urls, timeout=10.0):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        s.connect(sock_path); s.sendall(frame(urls)); return s.recv(1) == b"k"
    finally:
        s.close()

# Stall probe: an empty hand-off every 50 ms; the longest round trip is the longest stall.
stalls = []
stop = threading.Event()
def prober():
    while not stop.is_set():
        t = time.monotonic()
        try:
            hand_off([], timeout=30)
            stalls.append((time.monotonic() - t) * 1000)
        except OSError:
            stalls.append(float("inf"))
        time.sleep(0.05)

def proc_info(pid):
    rss = 0
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return rss, fds

def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()
            name = open(f"/proc/{entry}/comm").read().strip()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append((int(entry), name, fields[0]))
    return found

def launches_count():
    try:
        return len(open(launches).read().split())
    except FileNotFoundError:
        return 0

report = []
def say(line):
    print(line, flush=True); report.append(line)

# Start: the core answers normally.
set_script(everywhere({"body": STATUS_OK}))
agent = subprocess.Popen([agent_path, "--autostart"], env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "agent.log"), "w"))
for _ in range(200):
    if os.path.exists(sock_path):
        break
    time.sleep(0.05)
time.sleep(5)  # settle: web engine, first polls
rss0, fds0 = proc_info(agent.pid)
say(f"start: RSS {rss0} KiB, {fds0} open descriptors")
threading.Thread(target=prober, daemon=True).start()

# 1. Crash loop: kill the serving core; every relaunch exits at once.
open(crashloop, "w").close()
before = launches_count()
for pid, name, state in children(agent.pid):
    if name.startswith("talvor-fakecore"):
        os.kill(pid, 9)
t0 = time.monotonic()
while launches_count() - before < CRASHES and time.monotonic() - t0 < CRASHES * 4:
    time.sleep(0.5)
say(f"crash loop: {launches_count() - before} launches in {time.monotonic() - t0:.0f} s")
os.remove(crashloop)
time.sleep(3)  # the next relaunch serves again

# 2. Faults, in turns.
phases = [
    ("hang past every time-out", everywhere({"body": STATUS_OK, "delayMs": (HANG_S + 5) * 1000}), HANG_S),
    ("500", everywhere({"status": 500, "body": "Internal error"}), PHASE_S),
    ("HTML", everywhere({"body": "<html><body>502 Bad Gateway</body></html>", "contentType": "text/html"}), PHASE_S),
    ("body over 1 MiB", everywhere({"body": "x" * 1024, "bodyRepeat": 1100}), PHASE_S),
    ("drip byte by byte", everywhere({"body": STATUS_OK, "action": "drip", "dripIntervalMs": 20}), PHASE_S),
    ("reset mid-body", everywhere({"body": STATUS_OK * 50, "action": "reset"}), PHASE_S),
]
for name, routes, seconds in phases:
    set_script(routes)
    time.sleep(seconds)
    say(f"phase '{name}': {seconds} s, agent {'alive' if agent.poll() is None else 'DEAD'}")

# 3. A burst of sign URLs through the single-instance socket (the core answers with a certificate).
set_script(everywhere({"body": STATUS_OK}))
time.sleep(2)
token = "eyJhbGciOiJIUzI1NiJ9.eyJmdWxsbmFtZSI6IkPDlE5HIFRZIFROSEggTeG6qlUifQ.sig"
t0 = time.monotonic()
delivered = 0
for i in range(BURST):
    if hand_off([f"einvoicesignv2://host/{token},0100000001,{i}"]):
        delivered += 1
say(f"burst: {delivered}/{BURST} sign URLs handed over in {time.monotonic() - t0:.1f} s")
time.sleep(10)
stop.set()
time.sleep(0.5)

alive = agent.poll() is None
rss1, fds1 = proc_info(agent.pid) if alive else (0, 0)
kids = children(agent.pid) if alive else []
zombies = [k for k in kids if k[2] == "Z"]
cores = [k for k in kids if k[1].startswith("talvor-fakecore") or k[1].startswith("talvorsign-back")]
finite = [s for s in stalls if s != float("inf")]
say(f"end: RSS {rss1} KiB ({rss1 - rss0:+d}), {fds1} open descriptors ({fds1 - fds0:+d})")
say(f"agent alive: {alive}")
say(f"children: {len(kids)} ({', '.join(sorted(set(k[1] for k in kids)))}); cores: {len(cores)}; zombies: {len(zombies)}")
say(f"event loop: {len(stalls)} probes, longest round trip {max(finite):.1f} ms, "
    f"median {sorted(finite)[len(finite) // 2]:.1f} ms, failed {len(stalls) - len(finite)}")

agent.terminate()
try:
    agent.wait(10)
except subprocess.TimeoutExpired:
    agent.kill()
for pid, name, state in kids:
    try:
        os.kill(pid, 9)
    except OSError:
        pass
open(os.path.join(build, "soak-report.txt"), "w").write("\n".join(report) + "\n")
shutil.rmtree(work, ignore_errors=True)
