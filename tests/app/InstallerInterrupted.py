#!/usr/bin/env python3
"""The real installer program, under Xvfb against the demo server, quit
(SIGTERM) and killed (SIGKILL) at moments spread over an install of a new
release over an older copy of many files: while downloading, while the image
is being attached, while the copy runs, once the copy is done, while the old
copy is removed after the swap and while the image is detached. Each moment
is held by stopping the process at work there (the installer or its image or
copy tool) as soon as it is seen. After each, the program is started a
second time: then Applications holds exactly one whole Ombrel.app (the old
release or the new one, file for file) and nothing hidden, and the temporary
folder holds nothing of the install's and no volume is left attached.

    InstallerInterrupted.py SOURCE_DIR DEMO_BUILD_DIR APPLICATIONS_DIR

Exit 77 (skipped) when the demo configuration has not been built."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

source_dir, demo_build, applications = sys.argv[1:4]
program = os.path.join(demo_build, "Ombrel Installer.app", "Contents", "MacOS", "ombrel-installer")
tools = os.path.join(demo_build, "bin")
server_program = os.path.join(demo_build, "demo-tools", "demo-server")
if not (os.access(program, os.X_OK) and os.access(server_program, os.X_OK)):
    print(f"the demo configuration is not built ({demo_build}); skipped")
    sys.exit(77)

work = tempfile.mkdtemp(prefix="ombrel-interrupted-", dir=os.environ.get("TMPDIR", "/tmp"))
temporary = os.path.join(work, "tmp")
failures = []
started = []  # every process this test started, ended at the close


def check(what, holds):
    print(("ok: " if holds else "FAILED: ") + what, flush=True)
    if not holds:
        failures.append(what)


def wait_until(condition, seconds, while_alive=None):
    """Polls condition until it holds; gives up after seconds, or as soon as
    the process it depends on has ended."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        if while_alive is not None and while_alive.poll() is not None:
            return condition()
        time.sleep(0.001)
    return None


def ended(pid):
    """Gone, or a zombie nobody of ours reaps (a child of a killed installer)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as listed:
                found += [int(child) for child in listed.read().split()]
    except OSError:
        pass
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as line:
            return [part.decode(errors="replace") for part in line.read().split(b"\0") if part]
    except OSError:
        return []


def child_running(installer, name, argument=None):
    for child in children(installer.pid):
        words = command_line(child)
        if words and os.path.basename(words[0]) == name and (argument is None or argument in words):
            return child
    return None


def names(folder):
    try:
        return sorted(os.listdir(folder))
    except OSError:
        return []


def run(*arguments):
    subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL)


# ---- the releases ------------------------------------------------------------

# The installed copy has thousands of files, so that its removal after the
# swap takes long enough to be caught; the new one enough that its copy does.
old_release = os.path.join(work, "old")
run(os.path.join(tools, "make-sample-release"), "--output", old_release, "--version", "1.0.0",
    "--payload", "4000:4000000")
new_release = os.path.join(work, "new")
image = os.path.join(work, "Ombrel.dmg")
run(os.path.join(tools, "make-sample-release"), "--output", new_release, "--version", "1.5.0",
    "--payload", "1500:24000000", "--image", image)
old_app = os.path.join(old_release, "Ombrel.app")
new_app = os.path.join(new_release, "Ombrel.app")


def same_tree(a, b):
    return subprocess.run(["diff", "-rq", "--no-dereference", a, b], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def version_installed():
    try:
        with open(os.path.join(applications, "Ombrel.app", "Contents", "Info.plist"), encoding="utf-8") as plist:
            text = plist.read()
    except (OSError, UnicodeDecodeError):
        return None
    match = re.search(r"<key>CFBundleShortVersionString</key>\s*<string>([^<]*)</string>", text)
    return match.group(1) if match else None


# ---- the display and the server --------------------------------------------------

os.makedirs(temporary)
runtime = os.path.join(work, "runtime")
os.makedirs(runtime, mode=0o700)
display_file = os.path.join(work, "display")
with open(display_file, "w") as display_out:
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_out.fileno()), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=[display_out.fileno()], stderr=subprocess.DEVNULL)
started.append(xvfb)
display = wait_until(lambda: open(display_file).read().strip(), 10, xvfb)
if not display:
    print("Xvfb did not start")
    sys.exit(1)

environment = dict(os.environ)
environment.update({
    "TMPDIR": temporary,
    "XDG_CONFIG_HOME": os.path.join(work, "config"),
    "XDG_DATA_HOME": os.path.join(work, "data"),
    "XDG_RUNTIME_DIR": runtime,
    "DISPLAY": ":" + display,
    "QT_QPA_PLATFORM": "xcb",
})

server_log = os.path.join(work, "server.log")


def start_server(download_seconds):
    def announced():
        with open(server_log) as log:
            return log.read().count("demo server on")
    before = announced() if os.path.exists(server_log) else 0
    with open(server_log, "a") as log:
        server = subprocess.Popen([server_program, "--port", "47443", "--authority",
                                   os.path.join(demo_build, "demo-server", "ca.pem"), "--image", image, "--version",
                                   "1.5.0", "--download-seconds", str(download_seconds)],
                                  stdout=log, stderr=subprocess.STDOUT)
    started.append(server)
    wait_until(lambda: announced() > before, 10, server)
    return server


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def launch():
    installer = subprocess.Popen([program], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 restore_signals=True)
    started.append(installer)
    return installer


def window_of(installer):
    found = subprocess.run(["timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                            str(installer.pid)], env=environment, capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def start_install(installer):
    """The language screen and the welcome screen, each with Return, on a
    thread of their own: the install may be well under way before the keys
    are all pressed, and the moments are looked for meanwhile."""
    window = window_of(installer)
    if window is None:
        return False

    def press():
        for _ in range(2):
            subprocess.run(["xdotool", "windowactivate", "--sync", window], env=environment,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=environment,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
    threading.Thread(target=press, daemon=True).start()
    return True


def ours_in_temporary():
    return [name for name in names(temporary)
            if re.match(r"^(Ombrel-|ombrel-download-)", name)]


def in_runs(prefix):
    """Each run's items lie in its own run folder."""
    return [os.path.join(run, name) for run in names(temporary) if run.startswith("Ombrel-run-")
            for name in names(os.path.join(temporary, run)) if name.startswith(prefix)]


def attached_volumes():
    return names(os.path.join(temporary, f"ombrel-hdiutil-{os.getuid()}"))


# ---- the moments -------------------------------------------------------------------

def hidden(prefix):
    return [name for name in names(applications) if name.startswith(prefix)]


def downloading(installer):
    """The installer itself, while the partial download is being written."""
    partial = in_runs("ombrel-download-")
    return installer.pid if partial else None


def attaching(installer):
    """The image tool, once the mount point has begun to fill."""
    image_tool = child_running(installer, "hdiutil", "attach")
    mounts = in_runs("Ombrel-mount-")
    if image_tool and any(names(os.path.join(temporary, name)) for name in mounts):
        return image_tool
    return None


def copying(installer):
    """The copy tool, once the incoming copy has begun to fill."""
    copy_tool = child_running(installer, "ditto")
    if copy_tool and any(names(os.path.join(applications, name)) for name in hidden(".Ombrel-incoming-")):
        return copy_tool
    return None


def after_copy():
    """The installer, as soon as the copy tool has ended and before the swap."""
    seen = []

    def find(installer):
        if child_running(installer, "ditto"):
            seen[:] = [True]
            return None
        return installer.pid if seen and version_installed() == "1.0.0" else None
    return find


def removing_old_copy(installer):
    """The installer, after the swap, while the old copy is being removed."""
    if version_installed() == "1.5.0" and (hidden(".Ombrel-incoming-") or hidden(".Ombrel-outgoing-")
                                          or hidden(".Ombrel-removing-")):
        return installer.pid
    return None


def detaching(installer):
    return child_running(installer, "hdiutil", "detach")


# Each moment: what to hold there (a fresh finder for every install), and
# how long the server takes over the image.
moments = [
    ("downloading", lambda: downloading, 3),
    ("attaching the image", lambda: attaching, 0),
    ("copying", lambda: copying, 0),
    ("between the copy and the swap", after_copy, 0),
    ("removing the old copy after the swap", lambda: removing_old_copy, 0),
    ("detaching the image", lambda: detaching, 0),
]


def install_over(installer):
    """The install has ended: no moment of it can come any more."""
    return (version_installed() == "1.5.0" and not hidden(".") and not children(installer.pid)
            and not in_runs("Ombrel-mount-"))


def install_old_copy():
    for name in names(applications):
        path = os.path.join(applications, name)
        subprocess.run(["chmod", "-R", "u+rwX", path], stderr=subprocess.DEVNULL)
        shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) and not os.path.islink(path) \
            else os.remove(path)
    os.makedirs(applications, exist_ok=True)
    run("cp", "-a", old_app, applications)


def end_held(pids):
    """Lets held processes go on (to their pending signals) and waits for
    them to end, as they do once the installer is gone."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
    wait_until(lambda: all(ended(pid) for pid in pids), 20)


def interrupt(moment, find, download_seconds, how):
    """One install interrupted at the moment; what the first run left."""
    server = start_server(download_seconds)
    installer = launch()
    held = None
    try:
        if not start_install(installer):
            check(f"{moment}, {how}: the window shows", False)
            return False
        held = wait_until(lambda: find(installer) or (-1 if install_over(installer) else None), 120, installer)
        held = held if held and held > 0 else None
        if held:
            os.kill(held, signal.SIGSTOP)
        # Its children too, caught at the same moment: the installer may
        # have a program running.
        to_end = [held] if held else []
        to_end += [child for child in children(installer.pid) if child != held]
        if not held:
            print(f"   not held: installer {'running' if installer.poll() is None else 'ended'}, version "
                  f"{version_installed()}, Applications {names(applications)}, temporary {names(temporary)}",
                  flush=True)
            return False
        if how == "SIGTERM":
            # The request arrives while the held work goes on, as a quit does.
            installer.send_signal(signal.SIGTERM)
            os.kill(held, signal.SIGCONT)
        else:
            installer.kill()
        try:
            installer.wait(10)
        except subprocess.TimeoutExpired:
            installer.kill()
            installer.wait()
            check(f"{moment}, {how}: the installer ends within 10 s", False)
        end_held([pid for pid in to_end if pid != installer.pid])
        return True
    finally:
        stop(installer)
        stop(server)


def second_start(moment, how):
    installer = launch()
    try:
        settled = wait_until(lambda: names(applications) == ["Ombrel.app"] and not ours_in_temporary()
                             and not attached_volumes(), 30, installer)
        check(f"{moment}, {how}: the second start is running", installer.poll() is None)
        window_of(installer)
        installer.send_signal(signal.SIGTERM)
        try:
            installer.wait(10)
        except subprocess.TimeoutExpired:
            installer.kill()
            installer.wait()
        check(f"{moment}, {how}: the second start settles what was left", bool(settled))
    finally:
        stop(installer)
    placed = os.path.join(applications, "Ombrel.app")
    check(f"{moment}, {how}: Applications holds Ombrel.app alone (holds {names(applications)})",
          names(applications) == ["Ombrel.app"])
    check(f"{moment}, {how}: Ombrel.app is a whole copy of the old or the new release (version "
          f"{version_installed()})", same_tree(old_app, placed) or same_tree(new_app, placed))
    check(f"{moment}, {how}: nothing of the install in the temporary folder (holds {ours_in_temporary()})",
          not ours_in_temporary())
    check(f"{moment}, {how}: no volume left attached ({attached_volumes()})", not attached_volumes())


try:
    for moment, find, download_seconds in moments:
        for how in ("SIGTERM", "SIGKILL"):
            # A moment that passed before it could be held is tried again.
            caught = False
            for _ in range(3):
                install_old_copy()
                failed_before = len(failures)
                if interrupt(moment, find(), download_seconds, how):
                    caught = True
                    break
                if len(failures) > failed_before:
                    break
            check(f"{moment}, {how}: the moment is held", caught)
            if not caught:
                continue
            print(f"   left by the first run: {hidden('.')} in Applications, {ours_in_temporary()} in the "
                  f"temporary folder", flush=True)
            second_start(moment, how)
finally:
    for process in reversed(started):
        if process.poll() is None:
            process.kill()
            process.wait()
    for name in names(applications):
        subprocess.run(["chmod", "-R", "u+rwX", os.path.join(applications, name)], stderr=subprocess.DEVNULL)
    subprocess.run(["rm", "-rf", "--", *[os.path.join(applications, name) for name in names(applications)]])
    subprocess.run(["chmod", "-R", "u+rwX", work], stderr=subprocess.DEVNULL)
    shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
