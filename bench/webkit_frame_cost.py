#!/usr/bin/python3
# What one frame of a moving canvas costs WebKitGTK itself, apart from any page's script: a
# WebView on a virtual display opens a plain test page the size of the graph's canvas (its dot
# grid under it, a shadowed box over it) and, for three seconds per case, changes it at every
# animation frame. Reported per case: the frames shown per second and the CPU time per frame of
# the WebView's processes (the engine's web and compositing work included, the script's time
# apart). Cases:
#   idle   nothing changes (the engine's floor);
#   dab    a 20×20 square of the canvas is filled anew;
#   copy   the whole canvas is cleared and a kept picture drawn onto it moved (a pan);
#   drag   the kept picture, then 800 lines from a moving point over it (a node's drag);
#   css    the canvas itself is moved by a CSS transform.
# The window's engine settings (app/shell/engine_settings.cpp) apply when given in the
# environment; --no-compositing asks the WebView not to composite (which drops the effects that
# need compositing, such as a backdrop's blur). Run under a display of its own:
#   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" \
#     env WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 bench/webkit_frame_cost.py [--no-compositing] [--rounds 2]
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

CASES = ["idle", "dab", "copy", "drag", "css"]
rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 2
compositing = "--no-compositing" not in sys.argv

PAGE = r"""<!doctype html><html><head><style>
html, body { margin: 0; height: 100%; overflow: hidden; }
#frame { position: absolute; inset: 0; background: #f8f7f4;
  background-image: radial-gradient(rgba(100, 116, 139, 0.16) 1px, transparent 1px); background-size: 28px 28px; }
#frame canvas { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
#box { position: absolute; left: 16px; top: 16px; padding: 8px 14px; background: rgba(255, 255, 255, 0.9);
  border-radius: 999px; box-shadow: 0 4px 12px rgba(0, 0, 0, 0.2); font: 12px sans-serif; }
</style></head><body><div id="frame"><canvas></canvas></div><div id="box">全局图谱 · 1131 节点</div><script>
const mode = location.hash.slice(1);
const frame = document.getElementById('frame');
const canvas = frame.querySelector('canvas');
const W = frame.clientWidth, H = frame.clientHeight;
canvas.width = W; canvas.height = H;
const ctx = canvas.getContext('2d');
const kept = document.createElement('canvas'); kept.width = W; kept.height = H;
const k = kept.getContext('2d');
let seed = 1; const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
const points = []; for (let i = 0; i < 1000; i++) points.push([random() * W, random() * H]);
k.strokeStyle = 'rgba(100, 116, 139, 0.32)'; k.beginPath();
for (let i = 0; i < 4000; i++) {
  const a = points[(random() * 1000) | 0], b = points[(random() * 1000) | 0];
  k.moveTo(a[0], a[1]); k.lineTo(b[0], b[1]);
}
k.stroke();
k.fillStyle = '#3b82f6'; k.beginPath();
for (const [x, y] of points) { k.moveTo(x + 6, y); k.arc(x, y, 6, 0, 2 * Math.PI); }
k.fill();
ctx.drawImage(kept, 0, 0);
let frames = 0, t0 = 0, script = 0;
function step(now) {
  if (!t0) t0 = now;
  frames += 1;
  const s = performance.now();
  const dx = 3 * frames, dy = 2 * frames;
  if (mode === 'dab') { ctx.fillStyle = frames % 2 ? '#ef4444' : '#3b82f6'; ctx.fillRect(5, 5, 20, 20); }
  if (mode === 'copy' || mode === 'drag') { ctx.clearRect(0, 0, W, H); ctx.drawImage(kept, mode === 'copy' ? dx : 0, mode === 'copy' ? dy : 0); }
  if (mode === 'drag') {
    ctx.strokeStyle = 'rgba(37, 99, 235, 0.92)'; ctx.beginPath();
    for (let i = 0; i < 800; i++) { ctx.moveTo(400 + dx, 300 + dy); ctx.lineTo(points[i][0], points[i][1]); }
    ctx.stroke();
  }
  if (mode === 'css') canvas.style.transform = `translate(${dx}px, ${dy}px)`;
  script += performance.now() - s;
  if (now - t0 < 3000) requestAnimationFrame(step);
  else document.title = `done ${frames} ${now - t0} ${script}`;
}
setTimeout(() => { document.title = 'start'; requestAnimationFrame(step); }, 700);
</script></body></html>"""


def cpu_seconds_of_tree(root):
    parent, cpu = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # the process ended meanwhile
        fields = stat[stat.rindex(")") + 2:].split()
        parent[int(name)] = int(fields[1])
        cpu[int(name)] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    total = 0.0
    for pid, seconds in cpu.items():
        p, depth = pid, 0
        while p > 1 and depth < 32:
            if p == root:
                total += seconds
                break
            p, depth = parent.get(p, 0), depth + 1
    return total


window = Gtk.Window()
window.set_default_size(1280, 860)
view = WebKit2.WebView()
if not compositing:
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
window.add(view)
window.show_all()
queue = [case for _ in range(rounds) for case in CASES]
results = {case: [] for case in CASES}
state = {}


def on_title(*_):
    title = view.get_title() or ""
    if title == "start":
        state["cpu"] = cpu_seconds_of_tree(os.getpid())
    elif title.startswith("done "):
        _, frames, ms, script = title.split()
        cpu_ms = 1000 * (cpu_seconds_of_tree(os.getpid()) - state["cpu"])
        frames, ms, script = int(frames), float(ms), float(script)
        results[state["case"]].append((1000 * frames / ms, cpu_ms / frames, script / frames))
        GLib.timeout_add(300, next_case)


def next_case():
    if not queue:
        Gtk.main_quit()
        return False
    state["case"] = queue.pop(0)
    view.load_html(PAGE.replace("location.hash.slice(1)", repr(state["case"])), "file:///")
    return False


view.connect("notify::title", on_title)
GLib.idle_add(next_case)
Gtk.main()
print(f"compositing {'on' if compositing else 'off'}, {rounds} rounds, medians:")
for case in CASES:
    rows = sorted(results[case])
    if not rows:
        continue
    middle = rows[(len(rows) - 1) // 2]
    cpu = sorted(r[1] for r in rows)[(len(rows) - 1) // 2]
    script = sorted(r[2] for r in rows)[(len(rows) - 1) // 2]
    print(f"  {case:5} {middle[0]:5.1f} fps  {cpu:5.1f} ms CPU per frame  (script {script:.2f} ms)")
